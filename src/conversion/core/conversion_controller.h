#pragma once

// The Video Converter page's logic: the conversion list, the filling of the
// format lists, the conversion run and the preview. It owns the rows, the play
// state, Converting, TimelineLength and the video editing engine, and talks to
// the page only through ConverterView.
//
// No media file is opened on the owner's thread: measuring a file (its four
// figures at once) and building a timeline run on a worker, and the result
// comes back through one queued call. A result for a row that has gone since,
// or for a preview load or run that a later one replaced, is dropped.

#include "conversion/core/format_table.h"
#include "conversion/core/run_settings.h"
#include "media/probe.h"
#include "media/timeline.h"
#include "videoedit/videoedit.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

class QVideoSink;

namespace platform {
class ApplicationHelp;
class MessageSink;
} // namespace platform

namespace conversion {

enum class PlayState { Stop, Play };

// Whole seconds from fractions: nearest, halves to the even neighbour.
int roundSeconds(double seconds);

// "m min r sec" from seconds rounded as above (125.4 -> "2 min 5 sec").
QString FormatDuration(double seconds);

// A row of the conversion list. End is empty while the file is being measured.
struct ConversionRow {
    QString path;
    QString start = QStringLiteral("0");
    QString end;
};

// What the page shows under the preview for the loaded clip.
struct ClipFacts {
    QString duration;  // Label4
    QString path;      // JamPathLabel1
    QString frameRate; // Label45
    QString width;     // Label43
    QString height;    // Label44
};

// The entries of the four lists the first activation fills.
struct FormatLists {
    QStringList wmv8Profiles;
    QStringList videoCompressors;
    QStringList audioCompressors;
    QStringList wmv9Profiles;
    int videoCompressorIndex = 0;
    int audioCompressorIndex = 0;
};

// What the chosen format does with a field of the output bar: reads it, or
// writes a value of its own (shown, as text; empty when the file has no such
// value at all, as a sound file has no picture size).
struct FieldUse {
    bool read = true;
    QString shown;
};
struct OutputFieldUse {
    FieldUse width, height, frameRate;
    FieldUse mpegAudioBitrate, mpegAudioChannels, mpegAudioSampleRate, mpegVideoBitrate;
    FieldUse threeGpAudioSampleRate;
};

// What the controller does to the page.
class ConverterView {
public:
    virtual ~ConverterView() = default;

    // The conversion list.
    virtual void insertRow(int index, const ConversionRow& row) = 0;
    virtual void removeRow(int index) = 0; // no row is selected afterwards
    virtual void setRowEnd(int index, const QString& end) = 0;
    virtual void selectRow(int index) = 0; // selected and focused
    virtual int selectedRow() const = 0;   // -1: none
    virtual void setListEditable(bool editable) = 0;

    // The preview bar.
    virtual void showClipFacts(const ClipFacts& facts) = 0;
    // A maximum below the position pulls the position down (and so seeks).
    virtual void setSliderMaximum(int seconds) = 0;
    virtual void setSliderPosition(int seconds) = 0; // held within the range
    virtual int sliderPosition() const = 0;
    virtual int sliderMaximum() const = 0;
    virtual void setPlayCaption(const QString& caption) = 0;

    virtual void fillFormatLists(const FormatLists& lists) = 0;

    // The run: Label2, ProgressBar2 and the conversion button, which reads
    // "Cancel conversion" while a run goes on.
    virtual void setStatus(const QString& text) = 0;
    virtual void setProgress(int position, int maximum) = 0;
    virtual void setRunning(bool running) = 0;

    // The file dialogs; an empty answer means cancelled.
    virtual QStringList askOpenFiles(const QString& folder, const QString& filter) = 0;
    virtual std::optional<QString> askSaveFile(const QString& folder, const QString& filter,
                                               const QString& defaultExtension) = 0;
};

// The folders the page's dialogs and the WMV profile files live in; they change
// with Change dir, so they are asked for when used.
struct ConversionFolders {
    QString appDir; // ends with a separator
    QString videoDir;
    QString flvDir; // ends with a separator
};

struct ConversionServices {
    platform::MessageSink& messages;
    platform::ApplicationHelp& help;
};

class ConversionController : public QObject {
    Q_OBJECT
public:
    // Starts the engine's save of `path` with the run's settings.
    using SaveStarter = std::function<bool(videoedit::VideoEdit&, const QString& path,
                                           const media::OutputSettings&)>;

    explicit ConversionController(ConversionServices services, QObject* parent = nullptr);
    ~ConversionController() override; // waits for measuring still under way

    void setView(ConverterView* view) { view_ = view; }
    void setFolderSource(std::function<ConversionFolders()> folders) {
        folders_ = std::move(folders);
    }
    // Runs after each of the program's own message boxes closed (the window's
    // activation).
    void setAfterProgramMessage(std::function<void()> after) { afterMessage_ = std::move(after); }
    // Where saves start; the engine's startSave unless a test records them.
    void setSaveStarter(SaveStarter starter) { startSave_ = std::move(starter); }

    // Start-up: play stopped, no conversion, the save dialog in AppDir.
    void startUp(const QString& appDir);

    // Start-up, once the folders are known: removes, beside the UI thread, the
    // hidden files that saves cut off by a killed program left where saves go
    // (VideoDir, where the save dialog opens, and FlvDir).
    void removeLeftoverSaves();

    // Activation: the format lists are filled the first time only.
    void FormActivate();

    // The list (the download queue hands each finished file to AddConversionFile).
    void AddConversionFile(const QString& path);
    void InsertConversionFile(const QString& path, int index);
    void mxTPButton11Click(); // "Add video file(s)"
    void mxTPButton12Click(); // "Delete"
    void mxMSButton2Click();  // up
    void mxMSButton3Click();  // down
    void ListView1Click();

    // The run, or cancelling it while it goes on.
    void mxImageButton3Click(const FormatSettings& settings);
    void VideoEdit1Processing(double iCurPos, double iDuration);
    void VideoEdit1Complete();

    // The preview.
    void mxTPButton13Click();
    void VideoEdit1Playing(double iCurrent);
    void TrackBar2Change(int positionSec);
    // Where the preview's pictures go; null shows none.
    void setPreviewVideoSink(QVideoSink* sink);

    // Which fields the format chosen in `typed` reads, found from the plan the
    // run would make (the run's own steps and the engine's encoding plan).
    OutputFieldUse fieldUse(const FormatSettings& typed) const;

    std::vector<ConversionRow> rows() const;
    PlayState playState() const { return playState_; }
    bool converting() const { return converting_; }
    bool running() const { return run_.has_value(); }
    double timelineLengthSec() const { return timelineLengthSec_; }
    QString loadedClipPath() const { return loadedPath_; }
    QString saveDialogFolder() const { return saveDialogFolder_; }
    videoedit::VideoEdit& engine() { return engine_; }
    // Measuring and timeline jobs whose results have not reached the page yet.
    int pendingJobs() const { return pendingJobs_; }

private:
    struct Row {
        ConversionRow shown;
        quint64 id = 0;
    };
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
    // A run owns its settings as the page held them at the click: nothing that
    // happens meanwhile (a preview load, Change dir) reaches its file.
    struct Run {
        quint64 generation = 0;
        const OutputFormat* format = nullptr;
        FormatSettings settings;
        QString appDir; // where its WMV profile files are
        media::Timeline timeline;
        QStringList leftOut;
        bool saving = false;
        bool cancelRequested = false;
    };

    static TimelineBuild buildTimeline(const std::vector<ClipSpan>& spans);

    // Runs work() on the pool and done(result) on this object's thread.
    template <typename Work, typename Done> void beside(Work work, Done done);

    void measureRow(quint64 id, const QString& path);
    int rowIndexOf(quint64 id) const;
    void moveSelected(int step);
    void runMeasured(quint64 generation, TimelineBuild build);
    void saveFinished(bool ok);
    void endRun();
    void showSaveFailure(const QString& reason);
    QString leftOutNote() const;
    // Moves the slider to what the preview shows, without seeking the preview.
    void showSliderPosition(int maximumSec, int positionSec);
    void programMessage(const QString& text, const QString& detail = {});
    ConversionFolders folders() const;

    ConversionServices services_;
    ConverterView* view_ = nullptr;
    std::function<ConversionFolders()> folders_;
    std::function<void()> afterMessage_;
    SaveStarter startSave_;
    videoedit::VideoEdit engine_;

    std::vector<Row> rows_;
    quint64 nextRowId_ = 1;
    int pendingJobs_ = 0;
    bool listsFilled_ = false;

    PlayState playState_ = PlayState::Stop;
    bool converting_ = false;
    double timelineLengthSec_ = 0;
    QString saveDialogFolder_;
    std::optional<Run> run_;
    quint64 runGeneration_ = 0;

    QString loadedPath_;
    double loadedDurationSec_ = 0;
    bool loadedHasPicture_ = false;
    bool loadedHasSound_ = false;
    bool showingPosition_ = false;
    quint64 previewGeneration_ = 0;

    // Declared last: destroyed first, after the destructor has waited for it.
    QThreadPool pool_;
};

} // namespace conversion
