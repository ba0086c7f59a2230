#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace chtest {

// Processes events until pred() holds or timeoutMs passes; returns pred().
// For effects that arrive through the event loop (queued signals, timers).
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace chtest
