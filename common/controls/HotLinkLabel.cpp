/*
 * Builds a link from a label's caption by its link type, lets through only mailto, http and https
 * addresses, and opens them with a replaceable opener or the desktop's handler. The label does
 * this on click, and it swaps its font and colours on mouse enter and back on leave, with
 * HighlightLink saving what RestoreLink puts back.
 */
#include "common/controls/HotLinkLabel.h"

#include <QDesktopServices>

namespace tolva::controls {
namespace {

std::string escapeQuotes(const std::string& s) {
    std::string out;
    // Each double quote becomes %22; every other byte is copied as it is.
    for (char c : s) out += c == '"' ? std::string("%22") : std::string(1, c);
    return out;
}

LinkOpener& opener() {
    // One opener for the whole process, empty until setLinkOpener fills it.
    static LinkOpener current;
    return current;
}

}  // namespace

std::string hotLinkText(TLinkType type, const std::string& caption) {
    switch (type) {
    case ltEmail:
        // "x@y" becomes "MAILTO:x@y"; mail captions keep their quotes.
        return caption.find("MAILTO:") == std::string::npos ? "MAILTO:" + caption : caption;
    case ltWebPage:
        return caption.find("HTTP://") == std::string::npos ? "HTTP://" + escapeQuotes(caption) : caption;
    case ltSecureWebPage:
        return caption.find("HTTPS://") == std::string::npos ? "HTTPS://" + escapeQuotes(caption) : caption;
    case ltUndefined:
        break;
    }
    return escapeQuotes(caption);
}

bool openHotLink(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::TolerantMode);
    // The scheme is compared in lower case, so the upper-case prefixes from hotLinkText pass.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "mailto" && scheme != "http" && scheme != "https")) return false;
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}

LinkOpener setLinkOpener(LinkOpener replacement) {
    LinkOpener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

THotLinkLabel::THotLinkLabel(vcl::Component* owner, QWidget* parent) : vcl::Label(owner, parent) {
    setCursor(Qt::PointingHandCursor);
}

void THotLinkLabel::Click() {
    vcl::Label::Click();
    OpenLink();
}

void THotLinkLabel::OpenLink() {
    // As the desktop's "open" of the original, the result is not checked.
    openHotLink(hotLinkText(linkType_, Caption()));
}

void THotLinkLabel::HighlightLink() {
    savedStyle_ = GetFont().Style();
    savedFontColor_ = GetFont().Color();
    savedColor_ = Color();
    GetFont().SetStyle(vcl::fsBold | vcl::fsUnderline);
    // Navy text would vanish on a navy background, so the highlight colours are used there.
    if (Color() == vcl::clNavy) {
        SetColor(vcl::clHighlight);
        GetFont().SetColor(vcl::clHighlightText);
    } else {
        GetFont().SetColor(vcl::clNavy);
    }
}

void THotLinkLabel::RestoreLink() {
    GetFont().SetStyle(savedStyle_);
    GetFont().SetColor(savedFontColor_);
    SetColor(savedColor_);
}

void THotLinkLabel::enterEvent(QEnterEvent* e) {
    vcl::Label::enterEvent(e);
    HighlightLink();
}

void THotLinkLabel::leaveEvent(QEvent* e) {
    vcl::Label::leaveEvent(e);
    RestoreLink();
}

}  // namespace tolva::controls
