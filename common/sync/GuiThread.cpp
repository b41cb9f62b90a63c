#include "common/sync/GuiThread.h"

#include "common/sync/GuiWaker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tolva::sync {

namespace {

// The work itself travels through this queue under a standard mutex, and Qt's event queue only
// carries a call by name without data of ours. The hand-over is then ordered by a lock that thread
// checkers see, not only by Qt's internal one.
struct Pending {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    QCoreApplication* app = nullptr;  // the application object the waker belongs to
    detail::GuiWaker* waker = nullptr;
};

Pending& pending() {
    static Pending p;
    return p;
}

// The wakers of earlier application objects (guarded by pending().mutex): kept, and listed, to the
// process end, past the static objects' destruction, as a post that read one just before its
// application went may still name it.
std::vector<detail::GuiWaker*>& retiredWakers() {
    static auto* wakers = new std::vector<detail::GuiWaker*>;
    return *wakers;
}

// The application object is going: its queued calls go with it, so the work they stood for is
// dropped now, and what that work holds is released while the program is still in a known state.
void dropWorkOf(const QCoreApplication* app) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(pending().mutex);
        if (pending().app != app) return;
        dropped.swap(pending().items);
        pending().app = nullptr;
    }
}

}  // namespace

void detail::GuiWaker::runNext() {
    std::function<void()> fn;
    {
        std::lock_guard lock(pending().mutex);
        if (pending().items.empty()) return;
        fn = std::move(pending().items.front());
        pending().items.pop_front();
    }
    fn();
}

bool hasGuiThread() noexcept { return QCoreApplication::instance() != nullptr; }

bool isGuiThread() noexcept {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool postToGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    detail::GuiWaker* waker;
    std::deque<std::function<void()>> stale;  // destroyed outside the lock: captures may post
    bool watchEnd = false;
    {
        std::lock_guard lock(pending().mutex);
        if (pending().app != app) {
            // Qt dropped the queued calls of an earlier application object, so its work would
            // otherwise run here, in a later one, and keep every new item one call behind.
            stale.swap(pending().items);
            // One waker per application object, living in its thread; left to the process end,
            // as queued calls may still name it.
            pending().app = app;
            if (pending().waker) retiredWakers().push_back(pending().waker);
            pending().waker = new detail::GuiWaker;
            pending().waker->moveToThread(app->thread());
            watchEnd = true;
        }
        waker = pending().waker;
        pending().items.push_back(std::move(fn));
    }
    if (watchEnd)
        QObject::connect(app, &QObject::destroyed, [app] { dropWorkOf(app); });
    QMetaObject::invokeMethod(waker, "runNext", Qt::QueuedConnection);
    return true;
}

namespace {

// The hand-over of one blocking call: done once fn ran or its queued item was dropped.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;

    void finish(bool hasRun, std::exception_ptr e) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            ran = hasRun;
            error = std::move(e);
        }
        doneChanged.notify_all();
    }
};

// Lives in the queued item: tells the waiter when the item goes without having run.
struct DropWatch {
    std::shared_ptr<Rendezvous> rendezvous;
    explicit DropWatch(std::shared_ptr<Rendezvous> r) : rendezvous(std::move(r)) {}
    DropWatch(const DropWatch&) = delete;
    DropWatch& operator=(const DropWatch&) = delete;
    ~DropWatch() { rendezvous->finish(false, nullptr); }
};

}  // namespace

bool runInGui(const std::function<void()>& fn) {
    if (isGuiThread()) {
        fn();
        return true;
    }
    auto rendezvous = std::make_shared<Rendezvous>();
    auto watch = std::make_shared<DropWatch>(rendezvous);
    const bool queued = postToGui([watch, &fn] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        watch->rendezvous->finish(true, std::move(error));
    });
    watch.reset();  // from now on only the queued item holds it
    if (!queued) return false;
    std::unique_lock lock(rendezvous->mutex);
    rendezvous->doneChanged.wait(lock, [&] { return rendezvous->done; });
    if (rendezvous->error) std::rethrow_exception(rendezvous->error);
    return rendezvous->ran;
}

void processGuiEvents() {
    if (isGuiThread()) QCoreApplication::processEvents();
}

}  // namespace tolva::sync
