#include "common/sync/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tolva::sync {

bool hasGuiThread() noexcept { return QCoreApplication::instance() != nullptr; }

bool isGuiThread() noexcept {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool postToGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void processGuiEvents() {
    if (isGuiThread()) QCoreApplication::processEvents();
}

}  // namespace tolva::sync
