/*
 * Shows hint text in a frameless tool-tip window. CalcHintRect measures the word-wrapped text with
 * the widget's font plus padding, and ActivateHint stores the caption, sets the geometry and shows
 * the window. paintEvent fills it with the application's HintColor, draws a border and the wrapped
 * caption. platformHintWindowClass hands out the class whose Create makes this plain window.
 */
#include "platform/vcl/HintWindow.h"

#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>

#include "platform/vcl/Application.h"
#include "platform/vcl/DisplayText.h"
#include "platform/vcl/Graphics.h"

namespace tolva::vcl {
namespace {

constexpr int kPadding = 2;

}  // namespace

HintWindow::HintWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    // Without activation or focus, showing a hint leaves the keyboard with the current form; the
    // tool-tip font keeps measurement and drawing consistent.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFont(QToolTip::font());
}

HintWindow::~HintWindow() = default;

Rect HintWindow::CalcHintRect(int maxWidth, const std::string& hint) {
    const QRect r = QFontMetrics(font()).boundingRect(QRect(0, 0, maxWidth, 0),
                                                      Qt::TextWordWrap | Qt::AlignLeft, displayText(hint));
    // Height adds the 2-pixel inset paintEvent removes at top and bottom; width adds 8 against
    // paint's 6, leaving the text 2 pixels spare.
    return {0, 0, r.width() + 2 * kPadding + 4, r.height() + 2 * kPadding};
}

void HintWindow::ActivateHint(const Rect& rect, const std::string& hint) {
    caption_ = hint;
    setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
    show();
    update();
}

TColor HintWindow::Color() const { return Application::instance().HintColor; }

void HintWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toQColor(Color()));
    p.setPen(toQColor(clInfoText));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawText(rect().adjusted(kPadding + 2, kPadding, -kPadding, -kPadding),
               Qt::TextWordWrap | Qt::AlignLeft, displayText(caption_));
}

const HintWindowClass* platformHintWindowClass() {
    // A function-local static gives the one address by which this class is compared.
    static const HintWindowClass cls{"THintWindow", [] { return std::make_unique<HintWindow>(); }};
    return &cls;
}

}  // namespace tolva::vcl
