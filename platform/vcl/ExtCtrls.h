#pragma once
// Panels, images, progress bars, the status bar and the timer.
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace tolva::vcl {

enum class PanelBevel { bvNone, bvLowered, bvRaised };

class Panel : public ClickableControlT<QFrame> {
public:
    explicit Panel(Component* owner, QWidget* parent = nullptr);
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    PanelBevel BevelOuter() const { return bevel_; }
    void SetBevelOuter(PanelBevel b);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::string caption_;
    PanelBevel bevel_ = PanelBevel::bvRaised;
};

class Image : public ClickableControlT<QLabel> {
public:
    explicit Image(Component* owner, QWidget* parent = nullptr);
    // Loads a picture file; false when it cannot be read.
    bool LoadFromFile(const std::string& path);
    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture_; }
    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);
    bool Center() const { return center_; }
    void SetCenter(bool center);

private:
    void refresh();
    QPixmap picture_;
    bool stretch_ = false;
    bool center_ = false;
};

class ProgressBar : public ControlT<QProgressBar> {
public:
    explicit ProgressBar(Component* owner, QWidget* parent = nullptr);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    void SetMin(int m) { setMinimum(m); }
    void SetMax(int m) { setMaximum(m); }
    int Position() const { return value(); }
    // Clamped to Min..Max as the platform's bar does.
    void SetPosition(int p);
    bool Smooth() const { return smooth_; }
    void SetSmooth(bool s) { smooth_ = s; }
    int Step() const { return step_; }
    void SetStep(int s) { step_ = s; }
    void StepIt() { SetPosition(Position() + step_); }

private:
    bool smooth_ = false;
    int step_ = 10;
};

class StatusBar : public ControlT<QFrame> {
public:
    explicit StatusBar(Component* owner, QWidget* parent = nullptr);
    // Shown instead of the panels while SimplePanel is set.
    std::string SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& text);
    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool simple);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    // Adds a panel of the given width (-1: the rest) and returns its index.
    int AddPanel(int width = -1);
    std::string PanelText(int index) const;
    void SetPanelText(int index, const std::string& text);

private:
    void relayout();
    std::string simpleText_;
    bool simplePanel_ = false;
    QLabel* simple_ = nullptr;
    std::vector<QLabel*> panels_;
    std::vector<int> widths_;
};

// A timer component: fires OnTimer every Interval milliseconds while Enabled, Interval > 0 and
// OnTimer is assigned. OnTimer runs on the GUI thread through the event loop.
class Timer : public Component {
public:
    explicit Timer(Component* owner = nullptr);
    ~Timer() override;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    void SetOnTimer(NotifyEvent handler);
    const NotifyEvent& OnTimer() const { return onTimer_; }

private:
    void update();
    QTimer timer_;
    bool enabled_ = true;
    int interval_ = 1000;
    NotifyEvent onTimer_;
};

}  // namespace tolva::vcl
