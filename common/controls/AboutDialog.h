#pragma once
// The about box: a component whose Execute shows a modal window with the product logo, the
// application's name, the running program's four-part version, an optional description, the
// contact data and a copyright line. The content is a frame that lays itself out whenever its size
// changes. Thread affinity: GUI thread.
#include <QPixmap>
#include <array>
#include <functional>
#include <string>

#include "common/controls/HotLinkLabel.h"
#include "platform/vcl/Component.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::controls {

// The maker's data shown in the box. Fictitious values of this product: a reserved example domain
// and numbers from the range the German regulator keeps for film and television.
struct AboutContactData {
    std::string CompanyName = "Tolva Software";
    std::string Telephone = "+49 30 23125 100";
    std::string Fax = "+49 30 23125 199";
    std::string SupportEmail = "support@tolva.example";
    std::string Website = "www.tolva.example";
};
// The process-wide contact data; a program may change it during start-up.
AboutContactData& aboutContactData();

// "© 2018–2025 Tolva Software"; a single year when the start year is not before the current one.
std::string copyrightText(int startYear, int currentYear, const std::string& company);

// The positions FrameResize computes, from the sizes of the frame's labels.
struct AboutFrameMetrics {
    // lblAppName, lblVersion, lblTelephone, lblFax, lblEmail, lblWebsite, lblCopywrite
    std::array<int, 7> captionWidths{};
    bool hasDescription = false;
    int versionBottom = 0;
    int descriptionTextBottom = 0;
    int contactHeight = 0;
    int copyrightHeight = 0;
    int okHeight = 0;
};
struct AboutFrameLayout {
    int column = 0;  // left of every value text
    bool descriptionVisible = false;
    int contactTop = 0;
    int copyrightTop = 0;  // also of the copyright text
    int okTop = 0;
    int frameHeight = 0;
};
AboutFrameLayout layoutAboutFrame(const AboutFrameMetrics& m);

// A drawn stand-in for the product logo.
QPixmap productLogo(int width, int height);

class TAbout_Dialog_Frame : public vcl::ControlT<QWidget> {
public:
    explicit TAbout_Dialog_Frame(vcl::Component* owner, QWidget* parent = nullptr);

    void SetApplicationName(const std::string& text);
    void SetVersion(const std::string& text);
    // Also makes the description 20 pixels narrower than the frame.
    void SetDescription(const std::string& text);
    void SetEmail(const std::string& text);
    void SetWebsite(const std::string& text);
    void SetCopyright(int startYear);
    void SetTelephone(const std::string& text);
    void SetFax(const std::string& text);
    void FrameResize();

    vcl::Image* Image_Logo;
    vcl::Label* lblAppName;
    vcl::Label* lblApplicationNameText;
    vcl::Label* lblVersion;
    vcl::Label* lblVersionText;
    vcl::Label* lblDescription;
    vcl::Label* lblDescriptionText;
    vcl::GroupBox* gbContact;
    vcl::Label* lblTelephone;
    vcl::Label* lblTelephoneText;
    vcl::Label* lblFax;
    vcl::Label* lblFaxText;
    vcl::Label* lblEmail;
    THotLinkLabel* hllEmailText;
    vcl::Label* lblWebsite;
    THotLinkLabel* hllWebsiteText;
    vcl::Label* lblCopywrite;
    vcl::Label* lblCopywriteText;
    vcl::BitBtn* cmdOk;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool inResize_ = false;
};

using TTranslation_Function = std::function<void(TAbout_Dialog_Frame* frame)>;

// The running program's file version as four numbers, "0.0.0.0" without version information.
std::string GetExeVersionText();

// Gives the component's font, and that of everything it owns (last first), the character set of
// the application's main form.
void ApplyFontCharset(vcl::Component* component);

class TTolvaAboutDialog : public vcl::Component {
public:
    explicit TTolvaAboutDialog(vcl::Component* owner = nullptr);

    std::string Application_Name = "<Application name>";
    int CopyWrite_Start = 2018;
    std::string Support_Email;
    std::string Website;
    vcl::Image* LogoImage = nullptr;  // kept for the definitions; the frame shows its own logo
    bool Stretch_Image = true;
    std::string Description;
    TTranslation_Function Translation_Procedure;

    // Shows the box modally. The window is freed when it closes.
    void Execute();
};

}  // namespace tolva::controls
