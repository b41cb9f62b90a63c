#pragma once
// Hand-over of work from any thread to the GUI thread (the thread of the Qt application object),
// through the application's event queue. Qt Core only.
#include <functional>

namespace tolva::sync {

// True when an application object exists to run handed-over work.
bool hasGuiThread() noexcept;

// True on the thread that owns the application object; false when there is none.
bool isGuiThread() noexcept;

// Queues fn to run on the GUI thread when its event loop next processes events, also when the
// caller is the GUI thread itself; queued work runs in the order it was queued. Returns false
// (fn not queued) when there is no application object. fn must not throw. Work still queued when
// the application object goes is not run; it is destroyed as the application object goes.
bool postToGui(std::function<void()> fn);

// Runs fn on the GUI thread and waits for it to end: inline when the caller is the GUI thread,
// otherwise queued like postToGui while the caller blocks (without processing any events of its
// own). An exception of fn reaches the caller. Returns false (fn not run) when there is no
// application object, or when the application object goes before fn ran.
bool runInGui(const std::function<void()>& fn);

// Processes the GUI thread's pending events once; does nothing on other threads.
void processGuiEvents();

}  // namespace tolva::sync
