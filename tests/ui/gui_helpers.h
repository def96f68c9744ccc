#pragma once
// Small helpers of the GUI suites.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace velmora::test {

// Runs the event loop until fnDone holds or the time is up.
inline bool ProcessUntil(const std::function<bool()>& fnDone, int nMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!fnDone()) {
        if (timer.elapsed() > nMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void ProcessFor(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Calls fn with the modal widget of type T as soon as one is open.
template <typename T> void WhenModalOpens(std::function<void(T*)> fn)
{
    auto* pPoll = new QTimer;
    QObject::connect(pPoll, &QTimer::timeout, [pPoll, fn] {
        if (auto* p = qobject_cast<T*>(QApplication::activeModalWidget())) {
            pPoll->stop();
            pPoll->deleteLater();
            fn(p);
        }
    });
    pPoll->start(10);
}

} // namespace velmora::test
