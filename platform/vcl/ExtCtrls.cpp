/*
 * Qt-backed panel, image, progress bar, status bar and timer components. Each setter stores its
 * value in a field and then applies it to the underlying Qt widget or QTimer, so the getters
 * answer from the fields. The status bar keeps one label for simple mode and a label per panel,
 * and relayout shows one group or the other. The timer runs only while enabled, with a positive
 * interval and a handler, and each change to these re-evaluates all three.
 */
#include "platform/vcl/ExtCtrls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

namespace tolva::vcl {

Panel::Panel(Component* owner, QWidget* parent) : ClickableControlT<QFrame>(owner, parent) {
    resize(185, 41);
    // Goes through the setter so the frame shape and shadow match the default raised bevel.
    SetBevelOuter(PanelBevel::bvRaised);
}

void Panel::SetCaption(const std::string& caption) {
    caption_ = caption;
    update();
}

void Panel::SetBevelOuter(PanelBevel b) {
    bevel_ = b;
    // bvNone has no frame, bvLowered is sunken, and any other bevel is raised.
    setFrameShape(b == PanelBevel::bvNone ? QFrame::NoFrame : QFrame::Panel);
    setFrameShadow(b == PanelBevel::bvLowered ? QFrame::Sunken : QFrame::Raised);
}

void Panel::paintEvent(QPaintEvent* e) {
    // The frame is drawn first, then the caption is centred inside the contents rectangle.
    QFrame::paintEvent(e);
    if (caption_.empty()) return;
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter, QString::fromStdString(caption_));
}

Image::Image(Component* owner, QWidget* parent) : ClickableControlT<QLabel>(owner, parent) {
    resize(105, 105);
}

bool Image::LoadFromFile(const std::string& path) {
    QPixmap p;
    // When the file cannot be loaded, the current picture stays and the result is false.
    if (!p.load(QString::fromStdString(path))) return false;
    SetPicture(p);
    return true;
}

void Image::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    refresh();
}

void Image::SetStretch(bool stretch) {
    stretch_ = stretch;
    refresh();
}

void Image::SetCenter(bool center) {
    center_ = center;
    refresh();
}

// All three settings are applied again on every change, so the order of the setter calls does not
// matter.
void Image::refresh() {
    setScaledContents(stretch_);
    setAlignment(center_ ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    setPixmap(picture_);
}

ProgressBar::ProgressBar(Component* owner, QWidget* parent) : ControlT<QProgressBar>(owner, parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    resize(150, 17);
}

// The upper bound max(min, max) keeps the clamp range valid when Max is below Min. With 0..100,
// 150 becomes 100 and -5 becomes 0.
void ProgressBar::SetPosition(int p) { setValue(std::clamp(p, minimum(), std::max(minimum(), maximum()))); }

StatusBar::StatusBar(Component* owner, QWidget* parent) : ControlT<QFrame>(owner, parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(2);
    // The simple-text label shares the layout with the panels, with stretch factor 1; relayout
    // shows either this label or the panels.
    simple_ = new QLabel(this);
    simple_->hide();
    layout->addWidget(simple_, 1);
    resize(width(), 19);
    SetAlign(Align::alBottom);
}

void StatusBar::SetSimpleText(const std::string& text) {
    simpleText_ = text;
    simple_->setText(QString::fromStdString(text));
}

void StatusBar::SetSimplePanel(bool simple) {
    simplePanel_ = simple;
    relayout();
}

int StatusBar::AddPanel(int width) {
    auto* l = new QLabel(this);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    panels_.push_back(l);
    widths_.push_back(width);
    // A negative width gets stretch factor 1 and shares the leftover space; any other width is
    // fixed. AddPanel(100) followed by AddPanel() returns 0 and then 1.
    static_cast<QHBoxLayout*>(layout())->addWidget(l, width < 0 ? 1 : 0);
    if (width >= 0) l->setFixedWidth(width);
    // Hides the new panel at once if simple mode is on.
    relayout();
    return PanelCount() - 1;
}

std::string StatusBar::PanelText(int index) const {
    // vector::at throws std::out_of_range for a bad index; a negative index becomes a huge size_t
    // and throws too.
    return panels_.at(static_cast<std::size_t>(index))->text().toStdString();
}

void StatusBar::SetPanelText(int index, const std::string& text) {
    panels_.at(static_cast<std::size_t>(index))->setText(QString::fromStdString(text));
}

void StatusBar::relayout() {
    simple_->setVisible(simplePanel_);
    for (auto* p : panels_) p->setVisible(!simplePanel_);
}

Timer::Timer(Component* owner) : Component(owner) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The handler runs inside guarded so an exception from it does not escape into the Qt
        // event loop.
        if (onTimer_) guarded(this, [this] { onTimer_(this); });
    });
}

Timer::~Timer() = default;

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    update();
}

void Timer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    update();
}

void Timer::SetOnTimer(NotifyEvent handler) {
    onTimer_ = std::move(handler);
    update();
}

void Timer::update() {
    // QTimer::start restarts a running timer, so assigning a handler or a new interval starts a
    // full new period.
    if (enabled_ && interval_ > 0 && onTimer_)
        timer_.start(interval_);
    else
        timer_.stop();
}

}  // namespace tolva::vcl
