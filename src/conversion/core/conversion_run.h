#pragma once

// The conversion run: the run's settings value, its timeline built on the
// pool (a build that a cancel or later run replaced is dropped), the save
// dialog, the save, cancelling it and the status it shows. Also what the
// format lists hold and which output fields a format reads.

#include "conversion/core/conversion_context.h"
#include "conversion/core/format_table.h"
#include "conversion/core/run_settings.h"
#include "media/wmv_profiles.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace conversion {

class ConversionRun {
public:
    // Starts the engine's save of `path` with the run's settings.
    using SaveStarter = std::function<bool(videoedit::VideoEdit&, const QString& path,
                                           const media::OutputSettings&)>;
    // Reads a WMV profile file; called on the pool only.
    using ProfileReader = std::function<media::WmvProfileLoad(const std::string& path)>;

    explicit ConversionRun(ConversionContext& context);

    void setSaveStarter(SaveStarter starter) { startSave_ = std::move(starter); }
    void setProfileReader(ProfileReader reader) { readProfile_ = std::move(reader); }
    // Told when a run ends by itself, done or failed (not when cancelled),
    // with its (first) output file.
    void setEndedHandler(std::function<void(const QString& file, bool ok)> ended) {
        ended_ = std::move(ended);
    }

    void startUp(const QString& appDir);
    void removeLeftoverSaves();
    // The first call only fills the page's format lists.
    void fillFormatLists();

    // A run of the rows `spans`, with the settings as the page holds them now:
    // one file of them all, or one file per row (named after it, in the
    // folder of the name chosen for the first).
    void start(const FormatSettings& settings, std::vector<ClipSpan> spans,
               OutputMode mode = OutputMode::JoinIntoOne);
    void cancel();
    void processing(double positionSec, double durationSec);
    void complete();
    void saveFinished(bool ok);

    // The last finished run's file opened (or its folder shown) by the desktop.
    void openOutput(bool folder);
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

    // Which fields the format chosen in `typed` reads, answered through the
    // view's showFieldUse. The UI thread opens no file for it: a WMV profile
    // file the format names is read on the pool and the answer comes through
    // one queued call; an answer a later question replaced is dropped.
    void askFieldUse(const FormatSettings& typed);

    bool converting() const { return converting_; }
    bool running() const { return run_.has_value(); }
    double timelineLengthSec() const { return timelineLengthSec_; }
    QString saveDialogFolder() const { return saveDialogFolder_; }

private:
    std::function<void(const QString& file, bool ok)> ended_;
    // A run owns its settings as the page held them at the click: nothing that
    // happens meanwhile (a preview load, Change dir) reaches its file.
    // One file a run writes.
    struct Output {
        media::Timeline timeline;
        QString sourcePath; // the first clip it holds: a batch names the file after it
        QString path;       // chosen, or named in a batch, after the dialog
    };
    // What the pool hands back: the run's files and the name the dialog offers.
    struct Measured {
        std::vector<Output> outputs;
        std::vector<media::MediaInfo> infos;
        double lengthSec = 0;
        QStringList leftOut;
        QString proposedName;
    };
    struct Run {
        quint64 generation = 0;
        const OutputFormat* format = nullptr;
        FormatSettings settings;
        media::OutputSettings saveSettings;
        QString appDir; // where its WMV profile files are
        OutputMode mode = OutputMode::JoinIntoOne;
        std::vector<Output> outputs;
        std::size_t current = 0; // the output being written
        double doneSec = 0;      // the length of the outputs written before it
        qint64 startedMs = -1;   // when the first save started
        QStringList leftOut;
        QStringList damaged; // file names, across the run's saves
        bool saving = false;
        bool cancelRequested = false;
    };

    static Measured measure(const std::vector<ClipSpan>& spans, OutputMode mode,
                            const QString& folder, const QString& extension);
    void measured(quint64 generation, Measured build);
    void nameBatchOutputs();
    void startCurrentSave();
    double runLengthSec() const;
    QString timeLeftText(double doneSec, double totalSec) const;
    void endRun();
    void showSaveFailure(const QString& reason);
    QString leftOutNote() const;

    ConversionContext& ctx_;
    SaveStarter startSave_;
    ProfileReader readProfile_;
    quint64 fieldUseQuestion_ = 0; // the latest askFieldUse; older answers are dropped
    bool listsFilled_ = false;
    bool converting_ = false;
    double timelineLengthSec_ = 0;
    QString saveDialogFolder_;
    std::optional<Run> run_;
    quint64 runGeneration_ = 0;
    QString lastOutput_; // the last finished run's (first) file
    std::function<qint64()> nowMs_;
};

} // namespace conversion
