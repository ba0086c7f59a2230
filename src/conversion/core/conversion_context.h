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
#include "platform/beside.h"
#include "videoedit/videoedit.h"

#include <QObject>
#include <QString>
#include <QStringList>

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
        : services(services), beside_(owner) {}

    // Drops work not yet started and waits for the rest; its results, queued
    // to the owner, are dropped with the owner.
    void waitForWork() { beside_.waitForWork(); }

    // Runs work() on the pool and done(result) on the owner's thread.
    template <typename Work, typename Done> void beside(Work work, Done done) {
        beside_.run(std::move(work), std::move(done));
    }
    // As beside(), but done() is left out when `generation` was renewed since.
    template <typename Work, typename Done>
    void besideLatest(const platform::Generation& generation, Work work, Done done) {
        beside_.runLatest(generation, std::move(work), std::move(done));
    }
    // Pool jobs whose results have not reached the owner yet.
    int pendingJobs() const { return beside_.pending(); }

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
    // Declared last: destroyed first, waiting for its work.
    platform::Beside beside_;
};

} // namespace conversion
