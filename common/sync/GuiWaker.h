#pragma once
// Internal to GuiThread.cpp: the object in the GUI thread whose queued call runs handed-over work.
// It is called by name, so that the queued call carries no data of ours.
#include <QObject>

namespace tolva::sync::detail {

class GuiWaker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void runNext();
};

}  // namespace tolva::sync::detail
