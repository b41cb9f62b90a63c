#pragma once
// The update window's progress bar: a value range MinValue..MaxValue with the current UserValue, the
// percentage Position 0..100, and the percentage drawn as bold text. The text is drawn in the fill's
// contrast colour where it lies on the fill and in the normal text colour beside it, so it reads at
// every position; the font colour the window sets is kept as the bar's property. Thread affinity:
// GUI thread.
#include <QWidget>

#include "platform/vcl/Controls.h"

namespace tolva::tarvex {

class TProgressFill : public vcl::ControlT<QWidget> {
public:
    explicit TProgressFill(vcl::Component* owner, QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    void SetMinValue(int value);
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value);
    // Setting the value also sets Position; setting Position sets the value from it.
    int UserValue() const { return userValue_; }
    void SetUserValue(int value);
    int Position() const { return position_; }
    void SetPosition(int percent);

    // The colour of the percentage text (the bar's font colour).
    vcl::TColor FontColor() { return GetFont().Color(); }
    // Number of times the text colour was assigned, so callers can tell a change from a repeat.
    int FontColorAssignments() const { return colorAssignments_; }
    void SetFontColor(vcl::TColor color);

    // The text drawn in the bar: "37 %".
    std::string Text() const;
    // The colour of the filled part.
    static QColor FillColor();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void positionFromValue();
    int minValue_ = 0;
    int maxValue_ = 100;
    int userValue_ = 0;
    int position_ = 0;
    int colorAssignments_ = 0;
};

}  // namespace tolva::tarvex
