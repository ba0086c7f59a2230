// chbench-conversion-list CLIP_DIR OUT_DIR: the Video Converter page adds every
// clip of CLIP_DIR (as the add button and finished downloads do), then runs one
// AVI conversion of the whole list; then, beside it, the same stretch of time
// with nothing to do. The page thread's 1 ms timer measures how long the thread
// was away. Prints "name: value (goal)" lines.

#include "conversion/ui/converter_page.h"
#include "platform/application_help.h"
#include "platform/message_sink.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

class QuietMessages final : public platform::MessageSink {
public:
    void showError(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void showMessage(const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// The longest time between two ticks of a 1 ms timer, beyond the 1 ms itself.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 nowNs = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, nowNs - lastNs_ - 1000000);
            lastNs_ = nowNs;
        });
        clock_.start();
        timer_.start();
    }
    double longestMs() const { return double(longestNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

void spin(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: chbench-conversion-list CLIP_DIR OUT_DIR\n");
        return 2;
    }
    const QDir clips(QString::fromLocal8Bit(argv[1]));
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QStringList files = clips.entryList({"*.avi"}, QDir::Files, QDir::Name);

    QuietMessages messages;
    platform::ApplicationHelp help;
    conversion::ConversionController controller(conversion::ConversionServices{messages, help});
    controller.setFolderSource([&] {
        return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/", outDir,
                                             clips.absolutePath() + "/"};
    });
    conversion::ConverterPage page(controller);
    page.resize(1086, 700);
    page.show();
    controller.pageActivated();
    spin([] { return false; }, 200); // the page settles before measuring

    // The save dialog, answered as soon as it shows. It opens from a queued call
    // and runs its own loop, so it is looked for among the windows on every tick
    // (not only as the active modal one), typed into as a user would, and
    // answered again until it is gone; past the bound it is cancelled, so the
    // run ends and the figures print whatever happened.
    QElapsedTimer sinceStart;
    sinceStart.start();
    constexpr qint64 kBoundMs = 300000;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog == nullptr || !dialog->isVisible()) {
                continue;
            }
            if (sinceStart.elapsed() > kBoundMs) {
                QMetaObject::invokeMethod(dialog, "reject");
                continue;
            }
            dialog->selectFile(QStringLiteral("joined.avi"));
            if (auto* typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                typed->setText(QStringLiteral("joined.avi"));
            }
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    answer.start(20);

    QElapsedTimer wall;
    wall.start();
    qint64 busyMs = 0;
    double busyStallMs = 0;
    {
        StallMeter meter;
        for (const QString& file : files) {
            controller.AddConversionFile(clips.filePath(file));
            QCoreApplication::processEvents();
        }
        page.ListView1Click();
        page.ComboBox1->setCurrentText("AVI");
        page.mxImageButton3->click();
        // Ends with the run, whatever its outcome: "Done." or what went wrong.
        bool started = false;
        spin(
            [&] {
                started = started || controller.running();
                return started && !controller.running();
            },
            int(kBoundMs));
        answer.stop();
        busyStallMs = meter.longestMs();
        busyMs = wall.elapsed();
    }
    // The dialog's own opening is the platform's; it is part of what the user
    // waits for, so it stays in the figure.
    const bool done = page.Label2->text().startsWith("Done.");

    double idleStallMs = 0;
    {
        StallMeter meter;
        spin([] { return false; }, int(std::min<qint64>(busyMs, 20000)));
        idleStallMs = meter.longestMs();
    }

    std::printf("conversion_list.clips: %lld added, run %s (50, Done.)\n",
                static_cast<long long>(files.size()),
                done ? "Done." : qPrintable(QStringLiteral("not done: ") + page.Label2->text()));
    std::printf("conversion_list.ui_stall_ms: %.1f, idle beside it %.1f (< 50)\n", busyStallMs,
                idleStallMs);
    return done ? 0 : 1;
}
