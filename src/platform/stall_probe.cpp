#include "platform/stall_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace platform {

namespace {

constexpr int TickMs = 10;
constexpr qint64 WatchMs = 5000;

class StallProbe final : public QObject {
public:
    StallProbe(QString file, QObject* parent) : QObject(parent), file_(std::move(file)) {
        sinceStart_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &StallProbe::tick);
        timer_.start(TickMs);
    }

private:
    void tick() {
        const qint64 nowMs = sinceStart_.elapsed();
        if (firstTickMs_ < 0) {
            firstTickMs_ = nowMs;
        } else {
            stallMs_ = std::max(stallMs_, nowMs - lastTickMs_ - TickMs);
        }
        lastTickMs_ = nowMs;
        if (nowMs >= WatchMs) {
            timer_.stop();
            QFile out(file_);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                out.write(QStringLiteral("ui_stall_ms=%1 first_tick_ms=%2\n")
                              .arg(stallMs_)
                              .arg(firstTickMs_)
                              .toUtf8());
            }
        }
    }

    QString file_;
    QTimer timer_;
    QElapsedTimer sinceStart_;
    qint64 firstTickMs_ = -1;
    qint64 lastTickMs_ = 0;
    qint64 stallMs_ = 0;
};

} // namespace

void startStallProbeFromEnvironment(QObject* parent) {
    const QString file = qEnvironmentVariable(kStallProbeVariable);
    if (!file.isEmpty()) {
        new StallProbe(file, parent);
    }
}

} // namespace platform
