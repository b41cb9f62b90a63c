#pragma once
// The window that shows a control's short hint. The application creates it from its current hint
// window class, so a component can install a styled window of its own; changing the class drops the
// window and the next hint makes one of the new class. Thread affinity: GUI thread.
#include <QWidget>
#include <memory>
#include <string>

#include "platform/vcl/Colors.h"
#include "platform/vcl/Geometry.h"

namespace tolva::vcl {

class HintWindow : public QWidget {
public:
    HintWindow();
    ~HintWindow() override;

    const std::string& Caption() const { return caption_; }
    // The rectangle (origin 0,0) the hint needs for the text when it may be at most maxWidth wide.
    virtual Rect CalcHintRect(int maxWidth, const std::string& hint);
    // Shows the hint at the rectangle (screen coordinates) without taking the focus.
    virtual void ActivateHint(const Rect& rect, const std::string& hint);
    // The background: the application's HintColor.
    TColor Color() const;

protected:
    void setCaption(const std::string& caption) { caption_ = caption; }
    void paintEvent(QPaintEvent* e) override;

private:
    std::string caption_;
};

// A hint window class: compared by address, so each class is one static object.
struct HintWindowClass {
    const char* Name;
    std::unique_ptr<HintWindow> (*Create)();
};

// The window layer's own plain hint window.
const HintWindowClass* platformHintWindowClass();

}  // namespace tolva::vcl
