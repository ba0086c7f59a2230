#pragma once

// Saves that return their result once the save has ended, for tests: the
// control only starts saves (its owner hears the end through saveFinished); a
// test that wants the result in line spins a local event loop meanwhile, so the
// save's events (OnProcessing, OnComplete, the caller's timers) still flow and
// have all been delivered when it returns.

#include "videoedit/videoedit.h"

#include <QEventLoop>

#include <functional>

namespace chtest {

// Runs start(); when it started a save, waits for its end. False when the save
// could not start, failed, or the control was destroyed meanwhile (nothing of
// it is touched after that).
inline bool saveToEnd(videoedit::VideoEdit& edit, const std::function<bool()>& start) {
    if (!start()) {
        return false;
    }
    bool result = false;
    bool done = false;
    QEventLoop loop;
    const QMetaObject::Connection connection =
        QObject::connect(&edit, &videoedit::VideoEdit::saveFinished, &loop, [&](bool ok) {
            if (!done) {
                done = true;
                result = ok;
                loop.quit();
            }
        });
    QObject::connect(&edit, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return result;
}

// The save of `path` with `settings`, waited for.
inline bool save(videoedit::VideoEdit& edit, const QString& path,
                 const media::OutputSettings& settings = {}) {
    return saveToEnd(edit, [&] { return edit.startSave(path, settings); });
}

} // namespace chtest
