/*
 * Implements the progress bar widget, whose value and percentage are kept in step: setting the
 * minimum, maximum or value recomputes the percentage, setting the percentage recomputes the
 * value, and every change schedules a repaint. Painting fills a share of the frame's width equal
 * to the percentage, then draws the percentage text twice, once clipped to the fill and once to
 * the rest, each time with its own pen.
 */
#include "tarvex/main/ProgressFill.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

#include "platform/vcl/Graphics.h"

namespace tolva::tarvex {

TProgressFill::TProgressFill(vcl::Component* owner, QWidget* parent) : ControlT<QWidget>(owner, parent)
{
    GetFont().SetStyle(vcl::fsBold);
    GetFont().SetColor(vcl::clWhite);
}

void TProgressFill::SetMinValue(int value)
{
    minValue_ = value;
    positionFromValue();
}

void TProgressFill::SetMaxValue(int value)
{
    maxValue_ = value;
    positionFromValue();
}

void TProgressFill::SetUserValue(int value)
{
    // The upper bound is max(min, max) so the clamp still has lo <= hi when the range is inverted;
    // with min 10 and max 5, any value becomes 10.
    userValue_ = std::clamp(value, minValue_, std::max(minValue_, maxValue_));
    positionFromValue();
}

void TProgressFill::SetPosition(int percent)
{
    position_ = std::clamp(percent, 0, 100);
    // The product is taken in long long so a wide range cannot overflow; with min 0, max 200 and
    // 37 %, the value becomes 200 * 37 / 100 = 74.
    userValue_ = minValue_ + static_cast<int>(static_cast<long long>(maxValue_ - minValue_) * position_ / 100);
    update();
}

void TProgressFill::positionFromValue()
{
    const long long range = maxValue_ - minValue_;
    // An empty or inverted range gives 0 instead of dividing by zero; with min 0, max 200 and
    // value 74, the result is 7400 / 200 = 37.
    position_ = range <= 0 ? 0 : static_cast<int>(std::clamp((userValue_ - minValue_) * 100LL / range, 0LL, 100LL));
    update();
}

void TProgressFill::SetFontColor(vcl::TColor color)
{
    // This counts every assignment, including one that repeats the current colour.
    ++colorAssignments_;
    GetFont().SetColor(color);
    update();
}

std::string TProgressFill::Text() const { return std::to_string(position_) + " %"; }

QColor TProgressFill::FillColor() { return QColor(0x1F, 0x4E, 0x9A); }

void TProgressFill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    // With a frame 200 pixels wide at 50 %, 100 pixels are filled.
    const int filled = frame.width() * position_ / 100;
    const QRect filledPart(frame.left(), frame.top(), filled, frame.height());
    painter.fillRect(filledPart, FillColor());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setFont(GetFont().toQFont());
    // The text crosses the fill's edge around 50 %: each part of it takes the colour that reads on
    // what lies beneath, the fill's contrast colour on the fill and the normal text colour beside it.
    const QString text = QString::fromStdString(Text());
    const QColor onFill = FillColor().lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    painter.setClipRect(filledPart);
    painter.setPen(onFill);
    painter.drawText(rect(), Qt::AlignCenter, text);
    // The clip starts one pixel past the fill's right edge. With nothing filled, right() is left -
    // 1 = -1, so the clip covers the whole width.
    painter.setClipRect(QRect(filledPart.right() + 1, 0, width() - filledPart.right() - 1, height()));
    painter.setPen(QApplication::palette(this).color(QPalette::Text));  // not the font colour
    painter.drawText(rect(), Qt::AlignCenter, text);
}

}  // namespace tolva::tarvex
