#pragma once
// A label that opens its caption as a mail or web address when clicked, and highlights itself while
// the mouse is over it. Links go to the desktop's handler (QDesktopServices), never to a shell
// command line. Thread affinity: GUI thread.
#include <QUrl>
#include <functional>
#include <string>

#include "platform/vcl/StdCtrls.h"

namespace tolva::controls {

enum TLinkType { ltUndefined, ltEmail, ltWebPage, ltSecureWebPage };

// The link a caption stands for. The scheme test is case-sensitive and looks anywhere in the
// caption, so "mailto:x" gets a second, upper-case prefix; web captions with a prefix keep their
// double quotes, all others have them escaped as "%22".
std::string hotLinkText(TLinkType type, const std::string& caption);

// Hands a link to the desktop. Only mailto, http and https links are opened (false otherwise), so a
// caption can never start a program or open a local file.
bool openHotLink(const std::string& link);
// Replaces what opens accepted links (tests record them); returns the previous opener. An empty
// opener restores the desktop's.
using LinkOpener = std::function<bool(const QUrl&)>;
LinkOpener setLinkOpener(LinkOpener opener);

class THotLinkLabel : public vcl::Label {
public:
    explicit THotLinkLabel(vcl::Component* owner, QWidget* parent = nullptr);

    TLinkType Link_Type() const { return linkType_; }
    void SetLink_Type(TLinkType type) { linkType_ = type; }

    // OnClick, then the link is opened.
    void Click() override;
    void OpenLink();
    // Bold and underlined; navy text, or the highlight colours on a navy background.
    void HighlightLink();
    // The style and colours saved by HighlightLink.
    void RestoreLink();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    TLinkType linkType_ = ltUndefined;
    vcl::FontStyles savedStyle_ = 0;
    vcl::TColor savedFontColor_ = vcl::clWindowText;
    vcl::TColor savedColor_ = vcl::clDefault;
};

}  // namespace tolva::controls
