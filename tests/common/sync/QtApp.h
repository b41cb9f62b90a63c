#pragma once
// One Qt application object for a test program; its thread (the test's main thread) is the GUI
// thread.
#include <QCoreApplication>

namespace tolva::testing {

inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tolva-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace tolva::testing
