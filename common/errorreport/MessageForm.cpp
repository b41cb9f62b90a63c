/*
 * Builds and lays out a message dialog with a word-wrapped message in a scroll area, an icon, a
 * panel holding OK, Retry and detail buttons, and a read-only detail memo. CreateComponents builds
 * the fixed design geometry and must run before Prepare, which uses the label, panel and buttons
 * it creates. Prepare measures the message, messageArea decides the label size and scroll bars,
 * and messageFormLayout shifts the design positions by the label's growth. The layout is kept in
 * layout_, which btnDetailClick uses to switch between the collapsed and expanded heights.
 */
#include "common/errorreport/MessageForm.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "common/config/ProgramContext.h"
#include "platform/vcl/Application.h"

namespace tolva::diagnostics {

namespace {

// Design geometry of the window's definition.
constexpr int kLabelWidth = 330;
constexpr int kLabelMaxWidth = 350;
constexpr int kLabelHeight = 64;
constexpr int kLabelMinHeight = 32;
constexpr int kButtonWidth = 134;
constexpr int kPanelWidth = 452;
constexpr int kDetailsHeight = 121;
constexpr int kExpandedHeight = 254;
// Room for the title bar and frame while the window manager has not told their size yet.
constexpr int kFrameAllowance = 40;

// "$00BBGGRR" colours of the definition, as style-sheet colours.
constexpr const char* kDetailsColour = "#FDF8EE";   // $EEF8FD
constexpr const char* kPanelFrom = "#D7D7D7";      // $D7D7D7
constexpr const char* kPanelTo = "#E4E9EF";        // $EFE9E4
constexpr const char* kButtonTo = "#C0C0C0";       // clSilver
constexpr const char* kButtonHoverTo = "#808080";  // the patch program's hover colour

// Turns each CR or CRLF into one LF, so a message measures as the lines the label shows; for
// example "a\r\nb\rc" becomes "a\nb\nc". A lone LF is kept as it is.
std::string displayText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Every position moves by how much the message area outgrew the 330 x 64 design label. For
// example, a 350 x 96 area gives dw 20 and dh 32, so the panel and the details move 32 down.
MessageFormLayout messageFormLayout(int labelWidth, int labelHeight, bool hasDetails, bool retry) {
    MessageFormLayout l;
    const int dw = labelWidth - kLabelWidth;
    const int dh = labelHeight - kLabelHeight;
    // Only a dialog with OK alone widens with the label and centres OK on the 452-wide panel at
    // (452 - 134) / 2 = 159. Otherwise width and button places stay as the layout's defaults.
    if (!hasDetails && !retry) {
        l.clientWidth += dw;
        l.iconLeft += dw;
        l.okLeft = (kPanelWidth - kButtonWidth) / 2;
    }
    l.buttonsTop += dh;
    l.detailsTop += dh;
    // The collapsed window ends 7 below the 41-high button panel.
    l.collapsedHeight = l.buttonsTop + 41 + 7;
    l.expandedHeight = l.detailsTop + kDetailsHeight + 5;
    return l;
}

// The label is at least as wide as its widest word, so no word is broken; a wider label scrolls
// sideways instead. The room is the usable client height minus the 190 pixels that the opened
// window uses outside the label, and never below 32. For example, a maxClientHeight of 800 leaves
// 610, so a 700-high label scrolls down in a 610-high area.
MessageArea messageArea(int wrapWidth, int widestWord, const std::function<int(int)>& heightAt, int maxClientHeight,
                        int scrollBar) {
    MessageArea a;
    a.labelWidth = std::max(wrapWidth, widestWord);
    a.labelHeight = std::max(kLabelMinHeight, heightAt(a.labelWidth));
    a.scrollsSideways = a.labelWidth > wrapWidth;
    // Below the message lie the buttons, the details and the margins of the opened window.
    const int room = std::max(kLabelMinHeight, maxClientHeight - (kExpandedHeight - kLabelHeight));
    const int sideBar = a.scrollsSideways ? scrollBar : 0;
    // A horizontal scroll bar takes height below the label, so it counts when deciding whether the
    // area must also scroll down.
    a.scrollsDown = a.labelHeight + sideBar > room;
    a.areaWidth = wrapWidth + (a.scrollsDown ? scrollBar : 0);
    a.areaHeight = a.scrollsDown ? room : a.labelHeight + sideBar;
    return a;
}

TMessageForm::TMessageForm(vcl::Component* owner) : forms::TNoDebug_Base_Language_Form(owner) {}

TMessageForm::~TMessageForm() { DoDestroy(); }

void TMessageForm::CreateComponents() {
    SetBorderIcons(vcl::biSystemMenu);
    SetBorderStyle(vcl::BorderStyle::bsDialog);
    SetClientWidth(460);
    SetClientHeight(254);
    setMinimumWidth(413);
    GetFont().SetName("Tahoma");
    GetFont().SetSize(8);
    SetKeyPreview(true);
    SetPosition(vcl::Position::poScreenCenter);
    // Key preview lets the form see Enter, Space and Escape before the focused button does.
    OnKeyPress = [this](vcl::Component* s, char& key) { FormKeyPress(s, key); };

    imgIconInfo = new vcl::Image(this);
    imgIconInfo->SetName("imgIconInfo");
    imgIconInfo->SetBounds(418, 4, 32, 33);
    imgIconInfo->SetCenter(true);

    scbMessage = new QScrollArea(this);
    scbMessage->setObjectName("scbMessage");
    scbMessage->setFrameShape(QFrame::NoFrame);
    scbMessage->setWidgetResizable(false);
    scbMessage->setFocusPolicy(Qt::NoFocus);
    scbMessage->setGeometry(7, 8, kLabelWidth, kLabelHeight);

    lbMessage = new vcl::Label(this, scbMessage);
    lbMessage->SetName("lbMessage");
    lbMessage->SetAutoSize(false);
    lbMessage->SetWordWrap(true);
    lbMessage->SetParentFont(false);
    lbMessage->GetFont().SetName("Tahoma");
    lbMessage->GetFont().SetHeight(-13);
    lbMessage->SetBounds(0, 0, kLabelWidth, kLabelHeight);
    scbMessage->setWidget(lbMessage);
    scbMessage->viewport()->setAutoFillBackground(false);

    pbButtons = new vcl::Panel(this);
    pbButtons->SetName("pbButtons");
    pbButtons->SetBevelOuter(vcl::PanelBevel::bvNone);
    pbButtons->SetBounds(4, 80, kPanelWidth, 41);
    pbButtons->setStyleSheet(QString("QFrame#pbButtons { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
                                 .arg(kPanelFrom, kPanelTo));
    // The panel's style sheet selects it by this object name.
    pbButtons->setObjectName("pbButtons");

    // Every button shares the same hover handlers and starts unhovered.
    auto makeButton = [this](const char* name, int left, const char* caption, const char* hint) {
        auto* b = new vcl::Button(this, pbButtons);
        b->SetName(name);
        b->SetBounds(left, 9, kButtonWidth, 25);
        b->SetCaption(caption);
        b->SetHint(hint);
        b->setCursor(Qt::PointingHandCursor);
        b->OnMouseEnter = [this](vcl::Component* s) { btnOKMouseEnter(s); };
        b->OnMouseLeave = [this](vcl::Component* s) { btnOKMouseExit(s); };
        styleButton(b, false);
        return b;
    };
    btnOK = makeButton("btnOK", 9, "&OK", "Beendet den Dialog|");
    btnOK->OnClick = [this](vcl::Component* s) { btnOKClick(s); };
    RetryBtn = makeButton("RetryBtn", 161, "&Wiederholen", "Beendet den Dialog|");
    RetryBtn->OnClick = [this](vcl::Component* s) { RetryBtnClick(s); };
    RetryBtn->Hide();
    btnDetail = makeButton("btnDetail", 306, "&Detailierte Meldung", "Zeigt eine detaillierte Fehlermeldung an|");
    btnDetail->OnClick = [this](vcl::Component* s) { btnDetailClick(s); };
}

// A vertical gradient from the details colour down to silver, or down to grey while hovered.
void TMessageForm::styleButton(vcl::Button* button, bool hovered) {
    button->setStyleSheet(QString("QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }"
                                  "QPushButton:hover { color: blue; }")
                              .arg(kDetailsColour, hovered ? kButtonHoverTo : kButtonTo));
}

void TMessageForm::Prepare(const std::string& caption, const std::string& message, const std::string& details,
                           bool info, bool retry) {
    SetCaption(caption);
    info_ = info;
    lbMessage->SetCaption(message);
    // The label grows with its text: a little wider first, then as many lines as it needs; the window
    // never grows beyond the screen, the message scrolls instead.
    const QFontMetrics fm(lbMessage->font());
    const QString shown = QString::fromStdString(displayText(message));
    int widest = 0;
    for (const QString& line : shown.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    int widestWord = 0;
    for (const QString& word : shown.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        widestWord = std::max(widestWord, fm.horizontalAdvance(word));
    // The wrap width is the widest line clamped to 330..350. A widest line of 200 gives 330, and
    // one of 500 gives 350.
    const MessageArea area =
        messageArea(std::clamp(widest, kLabelWidth, kLabelMaxWidth), widestWord,
                    [this](int w) { return lbMessage->heightForWidth(w); }, availableClientHeight(),
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scbMessage));
    lbMessage->SetBounds(0, 0, area.labelWidth, area.labelHeight);
    scbMessage->setVerticalScrollBarPolicy(area.scrollsDown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scbMessage->setHorizontalScrollBarPolicy(area.scrollsSideways ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scbMessage->setGeometry(7, 8, area.areaWidth, area.areaHeight);
    // These sizes include any scroll bar, so the layout makes room for it.
    const int width = area.areaWidth;
    const int height = area.areaHeight;

    const QStyle::StandardPixmap icon = info ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxCritical;
    imgIconInfo->SetPicture(style()->standardIcon(icon).pixmap(32, 32));

    btnDetail->SetVisible(!details.empty());
    RetryBtn->SetVisible(retry);

    layout_ = messageFormLayout(width, height, !details.empty(), retry);
    SetClientWidth(layout_.clientWidth);
    imgIconInfo->SetLeft(layout_.iconLeft);
    pbButtons->SetTop(layout_.buttonsTop);
    btnOK->SetLeft(layout_.okLeft);

    // The memo is made here, below the panel, and stays hidden until the detail button opens it.
    DetailMemo = new vcl::Memo(this);
    DetailMemo->SetName("DetailMemo");
    DetailMemo->SetBounds(4, layout_.detailsTop, kPanelWidth, kDetailsHeight);
    DetailMemo->SetScrollBars(vcl::ScrollStyle::ssVertical);
    DetailMemo->SetText(details);
    DetailMemo->SetReadOnly(true);
    DetailMemo->setStyleSheet(QString("QPlainTextEdit { background: %1; }").arg(kDetailsColour));
    DetailMemo->OnEnter = [this](vcl::Component* s) { DetailMemoEnter(s); };
    DetailMemo->Hide();

    SetClientHeight(layout_.collapsedHeight);
}

// Uses the screen of the main form, or else the primary screen. The frame allowance is the frame
// height minus the client height, but at least 40. For example, an available height of 1040 and a
// reported frame of 30 give 1000. With no screen at all, the design's opened height is returned.
int TMessageForm::availableClientHeight() const {
    const vcl::Form* main = vcl::Application::exists() ? vcl::application().MainForm() : nullptr;
    const QScreen* screen = main && main != this ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return kExpandedHeight;
    const int frame = std::max(frameGeometry().height() - height(), kFrameAllowance);
    return screen->availableGeometry().height() - frame;
}

void TMessageForm::keepOnScreen() {
    const QScreen* shownOn = screen();
    if (!shownOn || !isVisible()) return;
    const QRect available = shownOn->availableGeometry();
    const QRect frame = frameGeometry();
    // The window grew downwards when it opened its details; it moves up as far as needed.
    if (frame.bottom() > available.bottom())
        move(x(), std::max(available.top(), available.bottom() + 1 - frame.height()) + (y() - frame.y()));
}

// Does nothing until Prepare has made the memo.
void TMessageForm::AddLogLocation(const std::string& file) {
    if (!DetailMemo) return;
    DetailMemo->LinesAdd("");
    DetailMemo->LinesAdd("Die Fehlermeldung wurde gespeichert in : " + file);
}

bool TMessageForm::Expanded() const { return DetailMemo && DetailMemo->Visible(); }

// Enter and Space both act as OK, whichever button has the focus; Escape closes the dialog.
void TMessageForm::FormKeyPress(vcl::Component*, char& key) {
    switch (key) {
        case '\r':
        case ' ':
            key = 0;  // one action per key, whichever button has the focus
            btnOK->Click();
            break;
        case '\x1b':
            key = 0;
            Close();
            break;
        default: break;
    }
}

void TMessageForm::btnOKClick(vcl::Component*) { Close(); }

// The flag is set before leaving. A modal dialog ends through its modal result, and a modeless one
// just closes.
void TMessageForm::RetryBtnClick(vcl::Component*) {
    retryResult_ = true;
    if (IsModal())
        SetModalResult(vcl::mrRetry);
    else
        Close();
}

// When opening, the height grows before the memo shows and the window then moves up if its bottom
// left the screen. Closing reverses that order.
void TMessageForm::btnDetailClick(vcl::Component*) {
    if (!DetailMemo) return;
    if (!Expanded()) {
        SetClientHeight(layout_.expandedHeight);
        DetailMemo->Show();
        keepOnScreen();
    } else {
        DetailMemo->Hide();
        SetClientHeight(layout_.collapsedHeight);
    }
}

// Selecting the whole text on entry lets it be copied at once.
void TMessageForm::DetailMemoEnter(vcl::Component*) {
    if (DetailMemo) DetailMemo->selectAll();
}

// The gradient changes on hover only in the Dorvak program. In other programs only the blue text
// from the style sheet marks the hover.
void TMessageForm::btnOKMouseEnter(vcl::Component* sender) {
    if (config::programKind() != config::ProgramKind::Dorvak) return;
    if (auto* b = dynamic_cast<vcl::Button*>(sender)) styleButton(b, true);
}

void TMessageForm::btnOKMouseExit(vcl::Component* sender) {
    if (config::programKind() != config::ProgramKind::Dorvak) return;
    if (auto* b = dynamic_cast<vcl::Button*>(sender)) styleButton(b, false);
}

}  // namespace tolva::diagnostics
