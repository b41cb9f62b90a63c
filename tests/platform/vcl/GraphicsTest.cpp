/*
 * Tests colour and font conversion. TColor values keep red in the low byte and convert to and from
 * QColor, while system colours are looked up in a palette. Point sizes and negative pixel heights
 * are checked against each other. Font, charset and colour settings are checked to spread through
 * owned and parented controls.
 */
#include "platform/vcl/Graphics.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/vcl/Application.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

using namespace tolva::vcl;

TEST(Colors, FixedColoursAreBlueGreenRed) {
    struct Case { TColor color; int r, g, b; };
    const Case cases[] = {
        {clBlack, 0, 0, 0},       {clWhite, 255, 255, 255}, {clRed, 255, 0, 0},
        {clBlue, 0, 0, 255},      {clLime, 0, 255, 0},      {clNavy, 0, 0, 128},
        {clMaroon, 128, 0, 0},    {clSilver, 192, 192, 192}, {clYellow, 255, 255, 0},
        {clSkyBlue, 166, 202, 240},
        {13565435, 251, 253, 206},   // a hint colour as a definition writes it
        {0xEEF8FD, 253, 248, 238},
        {RGB(1, 2, 3), 1, 2, 3},
    };
    for (const auto& c : cases) {
        // Each value must round-trip through QColor. For example, 0xEEF8FD has FD (253) as red, F8
        // (248) as green and EE (238) as blue.
        const QColor q = toQColor(c.color);
        EXPECT_EQ(q, QColor(c.r, c.g, c.b)) << std::hex << c.color;
        EXPECT_EQ(fromQColor(q), c.color) << std::hex << c.color;
        EXPECT_EQ(rgbOf(c.color), (RgbColor{c.r, c.g, c.b}));
    }
}

TEST(Colors, SystemColoursComeFromThePalette) {
    QPalette pal;
    pal.setColor(QPalette::Button, QColor(1, 1, 1));
    pal.setColor(QPalette::Base, QColor(2, 2, 2));
    pal.setColor(QPalette::Text, QColor(3, 3, 3));
    pal.setColor(QPalette::Highlight, QColor(4, 4, 4));
    pal.setColor(QPalette::ToolTipBase, QColor(5, 5, 5));
    struct Case { TColor color; QColor expected; };
    const Case cases[] = {{clBtnFace, QColor(1, 1, 1)}, {clWindow, QColor(2, 2, 2)},
                          {clWindowText, QColor(3, 3, 3)}, {clHighlight, QColor(4, 4, 4)},
                          {clInfoBk, QColor(5, 5, 5)}};
    // System colours resolve against the palette passed in, and each case reads a different
    // palette role.
    for (const auto& c : cases) EXPECT_EQ(toQColor(c.color, &pal), c.expected) << std::hex << c.color;
    // clNone and clDefault have no colour of their own and give an invalid QColor.
    EXPECT_FALSE(toQColor(clNone).isValid());
    EXPECT_FALSE(toQColor(clDefault).isValid());
}

TEST(Fonts, SizeAndPixelHeightFollowEachOther) {
    struct Case { int size; int height; };
    // Points at 96 dpi, rounded as the platform does.
    for (auto c : {Case{8, -11}, Case{10, -13}, Case{9, -12}, Case{12, -16}}) {
        // Height is a negative pixel height. At 96 dpi, 8 pt is 10.67 px, giving -11, and 10 pt is
        // 13.33 px, giving -13; setting that height must give the size back.
        Font f;
        f.SetSize(c.size);
        EXPECT_EQ(f.Height(), c.height) << c.size;
        Font g;
        g.SetHeight(c.height);
        EXPECT_EQ(g.Size(), c.size) << c.height;
    }
    Font f;
    f.SetHeight(-13);
    f.SetStyle(fsBold | fsUnderline);
    const QFont q = f.toQFont();
    // A negative Height becomes a positive pixel size in the QFont.
    EXPECT_EQ(q.pixelSize(), 13);
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.underline());
    EXPECT_FALSE(q.italic());
}

namespace {

// The base forms copy the form's character set to every owned component that has a font, depth
// first over ownership; this is that walk as they write it against the component model.
void copyCharset(Component* c, int charset) {
    // The walk follows ownership, not the widget parent, so a control parented elsewhere is
    // reached through its owner.
    if (Font* f = c->FontProperty()) f->SetCharset(charset);
    for (int i = c->ComponentCount() - 1; i >= 0; --i) copyCharset(c->Components(i), charset);
}

}  // namespace

TEST(Fonts, CharsetReachesEveryOwnedComponentWithAFont) {
    Application::instance();
    auto* form = createForm<Form>(nullptr);
    auto* panel = new Panel(form);
    auto* inPanel = new Label(form, panel);   // owned by the form, parented to the panel
    auto* ownedByPanel = new Button(panel);  // owned and parented by the panel
    auto* timer = new Timer(form);           // no font
    (void)timer;
    form->GetFont().SetCharset(EASTEUROPE_CHARSET);
    copyCharset(form, form->GetFont().Charset());
    for (Control* c : std::initializer_list<Control*>{panel, inPanel, ownedByPanel})
        EXPECT_EQ(c->GetFont().Charset(), EASTEUROPE_CHARSET) << c->ClassName();
    EXPECT_EQ(timer->FontProperty(), nullptr);
    // The form owns the panel, inPanel and the timer; ownedByPanel is counted under the panel
    // instead.
    EXPECT_EQ(form->ComponentCount(), 3);
    EXPECT_EQ(panel->ComponentCount(), 1);
    delete form;
}

TEST(Fonts, ChildrenFollowTheParentFontUntilGivenTheirOwn) {
    Application::instance();
    auto* form = createForm<Form>(nullptr);
    auto* follows = new Label(form);
    auto* own = new Label(form);
    own->GetFont().SetName("Courier");
    // Giving a control its own font property turns ParentFont off for it.
    EXPECT_FALSE(own->ParentFont());
    form->GetFont().SetName("Tahoma");
    form->GetFont().SetSize(10);
    EXPECT_EQ(follows->GetFont().Name(), "Tahoma");
    // A change to the form's font reaches children that still follow it: 10 pt Tahoma gives height
    // -13 and pixel size 13.
    EXPECT_EQ(follows->GetFont().Height(), -13);
    EXPECT_EQ(follows->font().pixelSize(), 13);
    EXPECT_TRUE(follows->ParentFont());
    EXPECT_EQ(own->GetFont().Name(), "Courier");
    // A control made later starts with its parent's font.
    auto* later = new Label(form);
    EXPECT_EQ(later->GetFont().Name(), "Tahoma");
    // A colour in the font reaches the widget's text colour.
    follows->GetFont().SetColor(clRed);
    // The font's colour becomes the widget palette's WindowText role.
    EXPECT_EQ(follows->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    delete form;
}

TEST(Colors, ControlColourFillsTheBackground) {
    Application::instance();
    auto* form = createForm<Form>(nullptr);
    auto* panel = new Panel(form);
    panel->SetColor(0xEFE9E4);
    // 0xEFE9E4 has E4 as red, E9 as green and EF as blue, giving QColor(228, 233, 239). The panel
    // fills its background, so the colour shows.
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(228, 233, 239));
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->Color(), 0xEFE9E4);
    delete form;
}
