#include "common/controls/AboutDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "common/controls/HotLinkLabel.h"
#include "platform/base/DateTime.h"
#include "platform/vcl/Application.h"

using namespace tolva;
using namespace tolva::controls;

namespace {

// Records the links handed to the desktop instead of opening them.
class RecordedLinks {
public:
    // Installs a recorder that returns true as if the desktop had opened the link, keeping the old
    // opener for the destructor.
    RecordedLinks() {
        previous_ = setLinkOpener([this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return true;
        });
    }
    // Putting the old opener back stops later tests from writing into a destroyed vector.
    ~RecordedLinks() { setLinkOpener(previous_); }
    std::vector<std::string> opened;

private:
    LinkOpener previous_;
};

// SetUp creates the application before any widget. The scoped dialogs member intercepts modal
// forms for the length of each test.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override { vcl::Application::instance(); }
    vcl::ScopedScriptedDialogs dialogs;
};

TEST(HotLinkText, PrefixRulesAsTheCaptionIsWritten) {
    struct Case {
        TLinkType type;
        std::string caption, expected;
    } cases[] = {
        {ltEmail, "support@tolva.example", "MAILTO:support@tolva.example"},
        {ltEmail, "MAILTO:a@b", "MAILTO:a@b"},
        {ltEmail, "mailto:a@b", "MAILTO:mailto:a@b"},  // the test is case-sensitive
        {ltEmail, "a\"b@c", "MAILTO:a\"b@c"},           // mail captions keep quotes
        {ltWebPage, "www.tolva.example/?q=\"x\"", "HTTP://www.tolva.example/?q=%22x%22"},
        {ltWebPage, "HTTP://www.x/?q=\"x\"", "HTTP://www.x/?q=\"x\""},
        {ltWebPage, "http://www.x", "HTTP://http://www.x"},
        {ltWebPage, "HTTPS://www.x", "HTTP://HTTPS://www.x"},
        {ltSecureWebPage, "www.x", "HTTPS://www.x"},
        {ltSecureWebPage, "HTTPS://www.x/\"", "HTTPS://www.x/\""},
        {ltUndefined, "say \"hi\"", "say %22hi%22"},
        {ltUndefined, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hotLinkText(c.type, c.caption), c.expected) << c.caption;
}

// Only MAILTO, HTTP and HTTPS links reach the opener. Files, paths, commands, javascript and empty
// text return false without a call. The three opened links keep their order and arrive with the
// scheme in lower case, and %22 is preserved.
TEST(HotLinkOpen, OnlyMailAndWebLinksReachTheDesktop) {
    RecordedLinks links;
    struct Case {
        std::string link;
        bool opened;
    } cases[] = {
        {"MAILTO:support@tolva.example", true}, {"HTTP://www.tolva.example", true},
        {"HTTPS://www.tolva.example/a%22b", true}, {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false}, {"xterm -e sh", false}, {"javascript:alert(1)", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(openHotLink(c.link), c.opened) << c.link;
    ASSERT_EQ(links.opened.size(), 3u);
    EXPECT_EQ(links.opened[0], "mailto:support@tolva.example");
    EXPECT_EQ(links.opened[2], "https://www.tolva.example/a%22b");
}

// OnClick runs before the link is opened, so the handler sees zero links recorded. The bare web
// caption gets the HTTP prefix added.
TEST_F(AboutTest, ClickFiresOnClickThenOpensTheLink) {
    RecordedLinks links;
    THotLinkLabel label(nullptr);
    label.SetCaption("www.tolva.example");
    label.SetLink_Type(ltWebPage);
    std::vector<std::string> order;
    label.OnClick = [&](vcl::Component*) { order.push_back("click:" + std::to_string(links.opened.size())); };
    label.Click();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "click:0");
    ASSERT_EQ(links.opened.size(), 1u);
    EXPECT_EQ(links.opened[0], "http://www.tolva.example");
}

// Hovering makes the font bold and underlined. Default and white backgrounds stay and take navy
// text, while any other background switches to the highlight colours. Leaving restores the style,
// background and font colour that were set before.
TEST_F(AboutTest, HoverHighlightsAndRestores) {
    struct Case {
        vcl::TColor background;
        vcl::TColor hoverBackground, hoverText;
    } cases[] = {
        {vcl::clDefault, vcl::clDefault, vcl::clNavy},
        {vcl::clWhite, vcl::clWhite, vcl::clNavy},
        {vcl::clNavy, vcl::clHighlight, vcl::clHighlightText},
    };
    for (const auto& c : cases) {
        THotLinkLabel label(nullptr);
        label.SetCaption("x");
        label.SetColor(c.background);
        label.GetFont().SetColor(vcl::clRed);
        label.GetFont().SetStyle(vcl::fsItalic);
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&label, &enter);
        EXPECT_EQ(label.GetFont().Style(), vcl::fsBold | vcl::fsUnderline);
        EXPECT_EQ(label.Color(), c.hoverBackground);
        EXPECT_EQ(label.GetFont().Color(), c.hoverText);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&label, &leave);
        EXPECT_EQ(label.GetFont().Style(), vcl::fsItalic);
        EXPECT_EQ(label.Color(), c.background);
        EXPECT_EQ(label.GetFont().Color(), vcl::clRed);
    }
}

TEST(AboutLayout, ColumnAndVerticalChain) {
    AboutFrameMetrics m;
    m.captionWidths = {70, 60, 40, 20, 30, 50, 85};
    m.versionBottom = 205;
    m.descriptionTextBottom = 260;
    m.contactHeight = 105;
    m.copyrightHeight = 13;
    m.okHeight = 25;
    struct Case {
        bool description;
        AboutFrameLayout expected;
    } cases[] = {
        {true, {105, true, 270, 385, 408, 473}},
        {false, {105, false, 215, 330, 353, 418}},
    };
    for (const auto& c : cases) {
        m.hasDescription = c.description;
        const auto l = layoutAboutFrame(m);
        EXPECT_EQ(l.column, c.expected.column);
        EXPECT_EQ(l.descriptionVisible, c.expected.descriptionVisible);
        EXPECT_EQ(l.contactTop, c.expected.contactTop);
        EXPECT_EQ(l.copyrightTop, c.expected.copyrightTop);
        EXPECT_EQ(l.okTop, c.expected.okTop);
        EXPECT_EQ(l.frameHeight, c.expected.frameHeight);
    }
}

// The range is joined with an en dash only when the start year lies below the end year; otherwise
// only the start year shows. An empty company name leaves nothing after the year.
TEST(AboutCopyright, YearRange) {
    EXPECT_EQ(copyrightText(2018, 2025, "Tolva Software"), "\u00A9 2018\u20132025 Tolva Software");
    EXPECT_EQ(copyrightText(2025, 2025, "Tolva Software"), "\u00A9 2025 Tolva Software");
    EXPECT_EQ(copyrightText(2030, 2025, ""), "\u00A9 2030");
}

// A name of "<Application name>" or an empty name falls back to the application title. An empty
// description hides both description labels and moves the contact box up under the version.
TEST_F(AboutTest, ExecuteFillsTheFrameAndFreesTheWindow) {
    auto& app = vcl::Application::instance();
    app.SetTitle("Titel der Anwendung");
    const int year = base::DecodeDate(base::Date()).Year;
    struct Case {
        std::string name, description, expectedName;
    } cases[] = {
        {"<Application name>", "", "Titel der Anwendung"},
        {"", "Aktualisiert die Taxations-Daten der Apotheke.", "Titel der Anwendung"},
        {"Tolva-Taxations-Update", "", "Tolva-Taxations-Update"},
    };
    for (const auto& c : cases) {
        TTolvaAboutDialog about;
        about.Application_Name = c.name;
        about.Description = c.description;
        TAbout_Dialog_Frame* translated = nullptr;
        about.Translation_Procedure = [&](TAbout_Dialog_Frame* f) { translated = f; };
        bool inspected = false;
        // The checks run inside the handler because the modal form exists only during Execute. A
        // missing form or frame answers mrCancel so the dialog still closes.
        dialogs->setHandler([&](const vcl::DialogRequest& r) {
            EXPECT_EQ(r.kind, vcl::DialogRequest::Kind::ModalForm);
            vcl::Form* form = vcl::Form::ModalForm();
            EXPECT_NE(form, nullptr);
            if (!form) return int(vcl::mrCancel);
            auto* frame = dynamic_cast<TAbout_Dialog_Frame*>(form->FindComponent("About_Dialog_Frame"));
            EXPECT_NE(frame, nullptr);
            if (!frame) return int(vcl::mrCancel);
            EXPECT_EQ(translated, frame);
            EXPECT_EQ(form->GetBorderStyle(), vcl::BorderStyle::bsDialog);
            EXPECT_EQ(form->GetPosition(), vcl::Position::poScreenCenter);
            EXPECT_EQ(form->Caption(), c.expectedName) << "the box's title";
            EXPECT_EQ(frame->lblApplicationNameText->Caption(), c.expectedName);
            EXPECT_EQ(frame->lblVersionText->Caption(), "1.5.2.9");
            EXPECT_EQ(frame->hllEmailText->Caption(), "support@tolva.example");
            EXPECT_EQ(frame->hllWebsiteText->Caption(), "www.tolva.example");
            EXPECT_EQ(frame->lblTelephoneText->Caption(), aboutContactData().Telephone);
            EXPECT_EQ(frame->lblCopywriteText->Caption(),
                      copyrightText(2018, year, aboutContactData().CompanyName));
            const bool hasDescription = !c.description.empty();
            EXPECT_EQ(frame->lblDescription->Visible(), hasDescription);
            EXPECT_EQ(frame->lblDescriptionText->Visible(), hasDescription);
            EXPECT_EQ(frame->lblDescriptionText->Width(), frame->Width() - 20);
            const vcl::Control* above = hasDescription ? frame->lblDescriptionText : frame->lblVersion;
            EXPECT_EQ(frame->gbContact->Top(), above->Top() + above->Height() + 10);
            EXPECT_EQ(frame->lblCopywrite->Top(), frame->gbContact->Top() + frame->gbContact->Height() + 10);
            EXPECT_EQ(frame->lblCopywriteText->Top(), frame->lblCopywrite->Top());
            EXPECT_EQ(frame->cmdOk->Top(), frame->lblCopywrite->Top() + frame->lblCopywrite->Height() + 10);
            EXPECT_EQ(frame->Height(), frame->cmdOk->Top() + frame->cmdOk->Height() + 40);
            EXPECT_EQ(form->ClientHeight(), frame->Height());
            EXPECT_EQ(form->ClientWidth(), 352);
            // Value texts start 20 pixels right of the widest caption.
            int widest = 0;
            for (auto* l : {frame->lblAppName, frame->lblVersion, frame->lblTelephone, frame->lblFax,
                            frame->lblEmail, frame->lblWebsite, frame->lblCopywrite})
                widest = std::max(widest, l->Width());
            EXPECT_EQ(frame->lblVersionText->Left(), widest + 20);
            EXPECT_EQ(frame->hllWebsiteText->Left(), widest + 20);
            EXPECT_EQ(frame->hllEmailText->Link_Type(), ltEmail);
            EXPECT_EQ(frame->hllWebsiteText->Link_Type(), ltWebPage);
            // A screenshot is saved only when TOLVA_GRAB_DIR is set and the case has a
            // description.
            if (const char* dir = std::getenv("TOLVA_GRAB_DIR"); dir && hasDescription)
                form->grab().save(QString::fromStdString(std::string(dir) + "/about.png"));
            inspected = true;
            return int(vcl::mrOk);
        });
        // An equal component count after Execute shows that the box was freed.
        const int owned = app.ComponentCount();
        about.Execute();
        EXPECT_TRUE(inspected);
        EXPECT_EQ(app.ComponentCount(), owned) << "the box is freed after closing";
        // The handler captures the loop case by reference, so it is cleared before that case goes
        // out of scope.
        dialogs->setHandler(nullptr);
    }
    app.SetTitle("");
}

// The executable version matches the text the about box shows. ApplyFontCharset copies the main
// form's charset to the form, its frame and the frame's labels. The previous main form is
// restored, and deleting the form also frees the frame it owns.
TEST_F(AboutTest, ExeVersionAndFontCharset) {
    EXPECT_EQ(GetExeVersionText(), "1.5.2.9");
    auto& app = vcl::Application::instance();
    vcl::Form* previousMain = app.MainForm();
    auto* main = vcl::createFormNew<vcl::Form>(nullptr);
    main->GetFont().SetCharset(vcl::EASTEUROPE_CHARSET);
    app.setMainForm(main);
    auto* form = vcl::createFormNew<vcl::Form>(nullptr);
    auto& frame = *new TAbout_Dialog_Frame(form);  // owned by the form
    ApplyFontCharset(form);
    EXPECT_EQ(form->GetFont().Charset(), vcl::EASTEUROPE_CHARSET);
    EXPECT_EQ(frame.GetFont().Charset(), vcl::EASTEUROPE_CHARSET);
    EXPECT_EQ(frame.hllWebsiteText->GetFont().Charset(), vcl::EASTEUROPE_CHARSET);
    EXPECT_EQ(frame.lblTelephone->GetFont().Charset(), vcl::EASTEUROPE_CHARSET);
    app.setMainForm(previousMain);
    delete form;
    delete main;
}

}  // namespace
