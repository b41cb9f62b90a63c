/*
 * Keeps one program-wide TMyTimer, created by StartRtfWriters and freed by StopRtfWriters or when
 * the application object is destroyed; MyTimer returns null outside that span. The timer starts
 * disabled with interval 1. Once enabled, its first tick disables it again and writes Text into
 * the target control, so each enabling gives one write. The target is dropped when its widget is
 * destroyed.
 */
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "common/diagnostics/SystemSettings.h"
#include "common/patient/RtfWriters.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::patient {

namespace {

// Sets a control's caption, or its text for the edits.
void setControlText(vcl::Control* target, const std::string& text) {
    // The first matching type wins. A control of none of these types that has a widget gets the
    // text as its window title; one without a widget is left unchanged.
    if (auto* c = dynamic_cast<vcl::Label*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::Button*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::CheckBox*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::GroupBox*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::Panel*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::Form*>(target)) c->SetCaption(text);
    else if (auto* c = dynamic_cast<vcl::Edit*>(target)) c->SetText(text);
    else if (auto* c = dynamic_cast<vcl::Memo*>(target)) c->SetText(text);
    else if (QWidget* w = target->asWidget()) w->setWindowTitle(QString::fromStdString(text));
}

std::unique_ptr<TMyTimer>& globalTimer() {
    static std::unique_ptr<TMyTimer> timer;
    return timer;
}

}  // namespace

struct TMyTimer::Impl {
    vcl::Timer Timer{nullptr};
    vcl::Control* Target = nullptr;
    QPointer<QWidget> Alive;  // cleared when the target's widget is destroyed
};

TMyTimer::TMyTimer() : impl_(std::make_unique<Impl>()) {
    impl_->Timer.SetEnabled(false);
    impl_->Timer.SetInterval(1);
    impl_->Timer.SetOnTimer([this](vcl::Component* sender) { lcTimerTimer(sender); });
}

TMyTimer::~TMyTimer() {
    impl_->Timer.SetEnabled(false);
    // Clearing the handler keeps a late tick from calling into the destroyed object.
    impl_->Timer.SetOnTimer(nullptr);
}

vcl::Timer& TMyTimer::lcTimer() { return impl_->Timer; }

vcl::Control* TMyTimer::Target() const { return impl_->Alive ? impl_->Target : nullptr; }

void TMyTimer::SetTarget(vcl::Control* target) {
    impl_->Target = target;
    // A target without a widget leaves nothing to watch, so Target() reports it as null.
    impl_->Alive = target ? target->asWidget() : nullptr;
}

void TMyTimer::lcTimerTimer(vcl::Component* /*Sender*/) {
    diagnostics::WriteLimitedLog("Starting TMyTimer.lcTimerTimer(Sender: TObject);");
    impl_->Timer.SetEnabled(false);
    if (vcl::Control* target = Target()) setControlText(target, Text);
}

TMyTimer* MyTimer() { return globalTimer().get(); }

void StartRtfWriters() {
    // A second start keeps the running timer.
    if (globalTimer()) return;
    globalTimer() = std::make_unique<TMyTimer>();
    // The timer must go while the application object still exists, not at static destruction.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QObject::destroyed, [] { StopRtfWriters(); });
}

void StopRtfWriters() { globalTimer().reset(); }

}  // namespace tolva::patient
