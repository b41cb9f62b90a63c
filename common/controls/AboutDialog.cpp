#include "common/controls/AboutDialog.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <memory>

#include "platform/base/DateTime.h"
#include "platform/base/VersionInfo.h"
#include "platform/vcl/Application.h"

namespace tolva::controls {
namespace {

// The frame's starting size; FrameResize later replaces the height with the computed one.
constexpr int kFrameWidth = 352;
constexpr int kFrameHeight = 454;

// Creates a control of type T with the given owner and parent, name and position. It sets the
// caption only when T has SetCaption and the caption is not empty, so Image can go through the
// same helper.
template <class T>
T* place(vcl::Component* owner, QWidget* parent, const char* name, int left, int top,
         const std::string& caption = {}) {
    auto* c = new T(owner, parent);
    c->SetName(name);
    c->SetLeft(left);
    c->SetTop(top);
    if constexpr (requires { c->SetCaption(caption); })
        if (!caption.empty()) c->SetCaption(caption);
    return c;
}

// The control's lower edge in its parent's coordinates.
int bottom(const vcl::Control* c) { return c->Top() + c->Height(); }

}  // namespace

// Function-local static, created on first use and shared by every about box and TTolvaAboutDialog.
AboutContactData& aboutContactData() {
    static AboutContactData data;
    return data;
}

// An en dash joins the years only when currentYear is later. For example, 2018 and 2025 give "©
// 2018–2025 Tolva Software", and 2025 and 2025 give "© 2025 …". An empty company name leaves no
// trailing space.
std::string copyrightText(int startYear, int currentYear, const std::string& company) {
    std::string years = std::to_string(startYear);
    if (currentYear > startYear) years += "\u2013" + std::to_string(currentYear);
    return "\u00A9 " + years + (company.empty() ? "" : " " + company);
}

AboutFrameLayout layoutAboutFrame(const AboutFrameMetrics& m) {
    AboutFrameLayout l;
    l.column = *std::max_element(m.captionWidths.begin(), m.captionWidths.end()) + 20;
    l.descriptionVisible = m.hasDescription;
    l.contactTop = (m.hasDescription ? m.descriptionTextBottom : m.versionBottom) + 10;
    l.copyrightTop = l.contactTop + m.contactHeight + 10;
    l.okTop = l.copyrightTop + m.copyrightHeight + 10;
    l.frameHeight = l.okTop + m.okHeight + 40;
    return l;
}

// Fills the whole pixmap with a diagonal gradient. It adds a translucent white circle whose centre
// lies half the height in from the right edge, with a radius of a third of the height, and writes
// the name in bold white, 20 pixels from the left. The font's pixel size is a third of the height
// but never below 12, so a height of 150 gives 50.
QPixmap productLogo(int width, int height) {
    QPixmap logo(width, height);
    QPainter p(&logo);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(0x1F, 0x4E, 0x79));
    g.setColorAt(1, QColor(0x4A, 0x9B, 0x8E));
    p.fillRect(logo.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawEllipse(QPoint(width - height / 2, height / 2), height / 3, height / 3);
    QFont f = p.font();
    f.setPixelSize(std::max(12, height / 3));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(logo.rect().adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Tolva");
    return logo;
}

TAbout_Dialog_Frame::TAbout_Dialog_Frame(vcl::Component* owner, QWidget* parent)
    : vcl::ControlT<QWidget>(owner, parent) {
    SetName("About_Dialog_Frame");
    // The constructor's own SetBounds and child creation raise resize events; with the flag set,
    // FrameResize returns at once for each of them.
    inResize_ = true;  // the layout runs once everything exists
    SetBounds(0, 0, kFrameWidth, kFrameHeight);
    Image_Logo = place<vcl::Image>(this, this, "Image_Logo", 0, 0);
    Image_Logo->SetHeight(150);
    Image_Logo->SetStretch(true);
    Image_Logo->SetPicture(productLogo(kFrameWidth, 150));
    // Aligned to the top, so the logo keeps the frame's full width when the frame is resized.
    Image_Logo->SetAlign(vcl::Align::alTop);
    lblAppName = place<vcl::Label>(this, this, "lblAppName", 10, 168, "Programmname");
    lblApplicationNameText = place<vcl::Label>(this, this, "lblApplicationNameText", 128, 168);
    lblVersion = place<vcl::Label>(this, this, "lblVersion", 10, 192, "Ausf\u00FChrung");
    lblVersionText = place<vcl::Label>(this, this, "lblVersionText", 128, 192);
    lblDescription = place<vcl::Label>(this, this, "lblDescription", 10, 216, "Beschreibung");
    lblDescriptionText = place<vcl::Label>(this, this, "lblDescriptionText", 10, 233);
    // Word wrap lets a long description grow downwards; FrameResize then reads the wrapped label's
    // bottom edge.
    lblDescriptionText->SetWordWrap(true);
    gbContact = place<vcl::GroupBox>(this, this, "gbContact", 10, 284, "Kontakt");
    gbContact->SetWidth(332);
    gbContact->SetHeight(105);
    QWidget* box = gbContact;
    const AboutContactData& contact = aboutContactData();
    lblTelephone = place<vcl::Label>(this, box, "lblTelephone", 10, 25, "Telefon");
    // The contact labels sit inside the group box, so their positions are relative to the box;
    // they get their first values from the shared contact data.
    lblTelephoneText = place<vcl::Label>(this, box, "lblTelephoneText", 136, 24, contact.Telephone);
    lblFax = place<vcl::Label>(this, box, "lblFax", 10, 41, "Fax");
    lblFaxText = place<vcl::Label>(this, box, "lblFaxText", 136, 40, contact.Fax);
    lblEmail = place<vcl::Label>(this, box, "lblEmail", 10, 57, "Email");
    hllEmailText = place<THotLinkLabel>(this, box, "hllEmailText", 136, 56, contact.SupportEmail);
    hllEmailText->SetLink_Type(ltEmail);
    lblWebsite = place<vcl::Label>(this, box, "lblWebsite", 10, 73, "Webseite");
    hllWebsiteText = place<THotLinkLabel>(this, box, "hllWebsiteText", 136, 72, contact.Website);
    hllWebsiteText->SetLink_Type(ltWebPage);
    lblCopywrite = place<vcl::Label>(this, this, "lblCopywrite", 10, 392, "Urheberrechtlich");
    lblCopywriteText = place<vcl::Label>(this, this, "lblCopywriteText", 136, 392);
    cmdOk = place<vcl::BitBtn>(this, this, "cmdOk", 136, 416, "Ok");
    // SetBounds fixes the button's size at 75 by 25, which FrameResize then reads as okHeight.
    cmdOk->SetBounds(136, 416, 75, 25);
    // Pressing the button sets the form's modal result, which ends ShowModal.
    cmdOk->SetModalResult(vcl::mrOk);
    inResize_ = false;
}

void TAbout_Dialog_Frame::SetApplicationName(const std::string& text) {
    lblApplicationNameText->SetCaption(text);
}

void TAbout_Dialog_Frame::SetVersion(const std::string& text) { lblVersionText->SetCaption(text); }

void TAbout_Dialog_Frame::SetDescription(const std::string& text) {
    // Sets the width before the caption, so the label wraps at 20 pixels less than the frame's
    // width. The relayout then picks up its new height and shows or hides the description,
    // depending on whether the text is empty.
    lblDescriptionText->SetWidth(Width() - 20);
    lblDescriptionText->SetCaption(text);
    FrameResize();
}

void TAbout_Dialog_Frame::SetEmail(const std::string& text) { hllEmailText->SetCaption(text); }

void TAbout_Dialog_Frame::SetWebsite(const std::string& text) { hllWebsiteText->SetCaption(text); }

void TAbout_Dialog_Frame::SetTelephone(const std::string& text) { lblTelephoneText->SetCaption(text); }

void TAbout_Dialog_Frame::SetFax(const std::string& text) { lblFaxText->SetCaption(text); }

void TAbout_Dialog_Frame::SetCopyright(int startYear) {
    // The current year comes from today's date, so the year range ends at this year.
    const int year = base::DecodeDate(base::Date()).Year;
    lblCopywriteText->SetCaption(copyrightText(startYear, year, aboutContactData().CompanyName));
}

void TAbout_Dialog_Frame::FrameResize() {
    // The flag guards against the re-entry caused by SetHeight and the parent's client-height
    // change below, which would otherwise raise further resize events.
    if (inResize_) return;
    inResize_ = true;
    AboutFrameMetrics m;
    m.captionWidths = {lblAppName->Width(), lblVersion->Width(), lblTelephone->Width(), lblFax->Width(),
                       lblEmail->Width(),   lblWebsite->Width(), lblCopywrite->Width()};
    // An empty description hides both description labels and moves the contact box up under the
    // version line.
    m.hasDescription = !lblDescriptionText->Caption().empty();
    m.versionBottom = bottom(lblVersion);
    m.descriptionTextBottom = bottom(lblDescriptionText);
    m.contactHeight = gbContact->Height();
    m.copyrightHeight = lblCopywrite->Height();
    m.okHeight = cmdOk->Height();
    const AboutFrameLayout l = layoutAboutFrame(m);
    // Every value text moves to the same column, so all captions line up even when a translation
    // widens one of them.
    for (vcl::Control* value : std::initializer_list<vcl::Control*>{
             lblApplicationNameText, lblVersionText, lblTelephoneText, lblFaxText, hllEmailText,
             hllWebsiteText, lblCopywriteText})
        value->SetLeft(l.column);
    lblDescription->SetVisible(l.descriptionVisible);
    lblDescriptionText->SetVisible(l.descriptionVisible);
    gbContact->SetTop(l.contactTop);
    lblCopywrite->SetTop(l.copyrightTop);
    lblCopywriteText->SetTop(l.copyrightTop);
    cmdOk->SetTop(l.okTop);
    SetHeight(l.frameHeight);
    // The window's frame lies outside its client area here, so the form's client gets the height.
    if (vcl::Control* parent = Parent()) parent->SetClientHeight(l.frameHeight);
    inResize_ = false;
}

// Calls the base handler first, then relayouts after every size change once construction has
// ended.
void TAbout_Dialog_Frame::resizeEvent(QResizeEvent* e) {
    vcl::ControlT<QWidget>::resizeEvent(e);
    FrameResize();
}

std::string GetExeVersionText() {
    const auto& info = base::runningProgramVersionInfo();
    // Without version information for the running program, this returns the text of a
    // default-constructed VersionNumber.
    return info ? info->FileVersion.text() : base::VersionNumber{}.text();
}

// Does nothing without a component or a main form. Otherwise it walks the ownership tree depth
// first, for each component visiting its owned components from the last index down. It sets the
// main form's character set on every component that exposes a font property.
void ApplyFontCharset(vcl::Component* component) {
    if (!component) return;
    vcl::Form* main = vcl::Application::instance().MainForm();
    if (!main) return;
    const int charset = main->GetFont().Charset();
    std::function<void(vcl::Component*)> apply = [&](vcl::Component* c) {
        if (vcl::Font* f = c->FontProperty()) f->SetCharset(charset);
        for (int i = c->ComponentCount() - 1; i >= 0; --i) apply(c->Components(i));
    };
    apply(component);
}

TTolvaAboutDialog::TTolvaAboutDialog(vcl::Component* owner) : vcl::Component(owner) {
    Support_Email = aboutContactData().SupportEmail;
    Website = aboutContactData().Website;
}

void TTolvaAboutDialog::Execute() {
    vcl::Application& app = vcl::Application::instance();
    // The box's form is owned by the main form when one exists, otherwise by the application
    // itself.
    vcl::Component* owner = app.MainForm() ? static_cast<vcl::Component*>(app.MainForm()) : &app;
    // Freed when the box closes; the original kept every box until the main form went.
    std::unique_ptr<vcl::Form> form(vcl::createFormNew<vcl::Form>(owner));
    auto* frame = new TAbout_Dialog_Frame(form.get());
    // The form's client area takes the frame's construction size before the frame is parented.
    // Later layout passes then correct the height through Parent.
    form->SetClientWidth(frame->Width());
    form->SetClientHeight(frame->Height());
    // The frame has to be parented before SetDescription: its FrameResize resizes the form's
    // client area only when Parent is set.
    frame->SetParent(form.get());
    frame->SetCopyright(CopyWrite_Start);
    // The name is the box's title as well as its name line.
    const std::string name =
        Application_Name.empty() || Application_Name == "<Application name>" ? app.Title() : Application_Name;
    form->SetCaption(name);
    frame->SetApplicationName(name);
    frame->SetVersion(GetExeVersionText());
    frame->SetDescription(Description);
    frame->SetEmail(Support_Email);
    frame->SetWebsite(Website);
    frame->SetCopyright(CopyWrite_Start);
    // Runs after all texts are set, so a translation callback can overwrite any caption, and
    // before the character set is applied and the box is shown.
    if (Translation_Procedure) Translation_Procedure(frame);
    form->SetBorderStyle(vcl::BorderStyle::bsDialog);
    form->SetPosition(vcl::Position::poScreenCenter);
    ApplyFontCharset(form.get());
    // Blocks until the box closes; the unique_ptr then frees the form when Execute returns.
    form->ShowModal();
}

}  // namespace tolva::controls
