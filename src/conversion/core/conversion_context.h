#pragma once

// What the converter's three parts (the list, the run, the preview) share: the
// page, the folders, the program's messages, the video editing engine and the
// thread pool on which files are measured and timelines built.
//
// No media file is opened on the owner's thread: such work runs on the pool
// and its result comes back through one queued call to the owner.

#include "conversion/core/converter_view.h"
#include "media/probe.h"
#include "media/timeline.h"
#include "videoedit/videoedit.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

namespace conversion {

// A file's part on a timeline.
struct ClipSpan {
    QString path;
    double startSec = 0;
    std::optional<double> endSec; // nothing: the file's length
    bool roundEnd = false;        // the length in whole seconds, as a row's End
};

struct TimelineBuild {
    std::vector<media::MediaInfo> infos;
    media::Timeline timeline;
    double lengthSec = 0; // the sum of the files' durations
    QStringList leftOut;  // files the timeline could not take
};

// Opens every file: call it on the pool only.
TimelineBuild buildTimeline(const std::vector<ClipSpan>& spans);

// A number as the page shows it: up to 15 significant digits, no grouping.
QString generalNumber(double value);

class ConversionContext {
public:
    ConversionContext(QObject& owner, ConversionServices services)
        : services(services), owner_(owner) {}
    ~ConversionContext() { waitForWork(); }

    // Drops work not yet started and waits for the rest; its results, queued
    // to the owner, are dropped with the owner.
    void waitForWork() {
        pool_.clear();
        pool_.waitForDone();
    }

    // Runs work() on the pool and done(result) on the owner's thread.
    template <typename Work, typename Done> void beside(Work work, Done done) {
        ++pendingJobs_;
        pool_.start([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            // Queued to the owner: dropped if it is gone, and it waits for the
            // pool before that.
            QMetaObject::invokeMethod(
                &owner_,
                [this, done = std::move(done), result = std::move(result)]() mutable {
                    --pendingJobs_;
                    done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }
    // Pool jobs whose results have not reached the owner yet.
    int pendingJobs() const { return pendingJobs_; }

    ConversionFolders folders() const {
        return folderSource ? folderSource() : ConversionFolders{};
    }
    // One of the program's own message boxes, and what runs after it closed.
    void programMessage(const QString& text, const QString& detail = {});

    ConversionServices services;
    ConverterView* view = nullptr;
    std::function<ConversionFolders()> folderSource;
    std::function<void()> afterMessage;
    videoedit::VideoEdit engine;

private:
    QObject& owner_;
    int pendingJobs_ = 0;
    // Declared last: destroyed first, after waitForWork.
    QThreadPool pool_;
};

} // namespace conversion
