#pragma once

// The Video Converter page's logic, behind one controller the page talks to:
// the conversion list (ConversionList), the run and what the format lists hold
// (ConversionRun), and the preview (ConversionPreview). Each part owns its
// state; the controller composes them over one ConversionContext (the page,
// the video editing engine, the thread pool) and forwards the page's handlers
// and the engine's events to them.
//
// No media file is opened on the owner's thread: measuring a file (its four
// figures at once) and building a timeline run on a worker, and the result
// comes back through one queued call. A result for a row that has gone since,
// or for a preview load or run that a later one replaced, is dropped.

#include "conversion/core/conversion_context.h"
#include "conversion/core/conversion_list.h"
#include "conversion/core/conversion_preview.h"
#include "conversion/core/conversion_run.h"
#include "conversion/core/converter_view.h"
#include "conversion/core/format_memory.h"
#include "conversion/core/format_table.h"
#include "conversion/core/run_settings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QVideoSink;

namespace conversion {

class ConversionController : public QObject {
    Q_OBJECT
public:
    // Starts the engine's save of `path` with the run's settings.
    using SaveStarter = ConversionRun::SaveStarter;

    explicit ConversionController(ConversionServices services, QObject* parent = nullptr);
    ~ConversionController() override; // waits for measuring still under way

    void setView(ConverterView* view) { ctx_.view = view; }
    void setFolderSource(std::function<ConversionFolders()> folders) {
        ctx_.folderSource = std::move(folders);
    }
    // Where saves start; the engine's startSave unless a test records them.
    void setSaveStarter(SaveStarter starter) { run_.setSaveStarter(std::move(starter)); }

    // Start-up: play stopped, no conversion, the save dialog in AppDir.
    void startUp(const QString& appDir);

    // Start-up, once the folders are known: removes, beside the UI thread, the
    // hidden files that saves cut off by a killed program left where saves go
    // (VideoDir, where the save dialog opens, and FlvDir).
    void removeLeftoverSaves() { run_.removeLeftoverSaves(); }

    // Activation: the format lists are filled the first time only.
    void pageActivated() { run_.fillFormatLists(); }

    // The list (the download queue hands each finished file to AddConversionFile).
    void AddConversionFile(const QString& path) { list_.appendFile(path); }
    void InsertConversionFile(const QString& path, int index) { list_.insertFile(path, index); }
    void addClips();     // "Add video file(s)"
    void deleteClips();  // "Delete"
    void moveClipUp();   // up
    void moveClipDown(); // down
    void selectClip();

    // The run, or cancelling it while it goes on: all rows joined into one
    // file, or each row to a file of its own.
    void toggleConversion(const FormatSettings& settings,
                          OutputMode mode = OutputMode::JoinIntoOne);
    // What a finished run offers: its file opened, or the folder it is in.
    void openOutputFile() { run_.openOutput(false); }
    void showOutputFolder() { run_.openOutput(true); }
    // The clock the run's time left is measured with (milliseconds); tests set one.
    void setRunClock(std::function<qint64()> nowMs) { run_.setClock(std::move(nowMs)); }
    void runProgress(double iCurPos, double iDuration);
    void runFinished();

    // The preview.
    void playOrStopPreview() { preview_.playOrStop(); }
    void previewPlaying(double iCurrent);
    void seek(int positionSec) { preview_.seek(positionSec); }
    // The previewed clip's start and end, at the place the preview stands (keys
    // I and O), and taking both off. A mark that would leave the start at or
    // after the end, or lie outside the clip, is not set and the user is told
    // why. The marks belong to the list's row: a join takes each row's part.
    void setClipStart();
    void setClipEnd();
    void clearClipMarks();
    // Where the preview's pictures go; null shows none.
    void setPreviewVideoSink(QVideoSink* sink) { preview_.setVideoSink(sink); }

    // Which fields the format chosen in `typed` reads, found from the plan the
    // run would make (the run's own steps and the engine's encoding plan); the
    // answer reaches the view's showFieldUse, at once or, for a format that
    // names a WMV profile file, once the pool has read it.
    // The list's Part column follows the format too: a format that keeps the
    // streams says where a cut copy really begins.
    void askFieldUse(const FormatSettings& typed);
    // What reads those profile files on the pool; media::loadWmvProfileFile
    // unless a test watches it.
    void setProfileReader(ConversionRun::ProfileReader reader) {
        run_.setProfileReader(std::move(reader));
    }

    // The output bar as the last run of the program left it (nothing when it
    // was never kept, or there is no settings store), and keeping it now.
    std::optional<StoredOutputBar> storedOutputBar() const;
    void rememberOutputBar(const StoredOutputBar& bar);

    std::vector<ConversionRow> rows() const { return list_.rows(); }
    PlayState playState() const { return preview_.playState(); }
    bool converting() const { return run_.converting(); }
    bool running() const { return run_.running(); }
    double timelineLengthSec() const { return run_.timelineLengthSec(); }
    QString loadedClipPath() const { return preview_.loadedPath(); }
    QString saveDialogFolder() const { return run_.saveDialogFolder(); }
    videoedit::VideoEdit& engine() { return ctx_.engine; }
    // Measuring and timeline jobs whose results have not reached the page yet.
    int pendingJobs() const { return ctx_.pendingJobs(); }

signals:
    // A run ended by itself, done or failed (not cancelled), with its
    // (first) output file.
    void runEnded(const QString& file, bool ok);
    // One of the program's own message boxes closed (the window activates).
    void programMessageClosed();

private:
    // The previewed row, when the preview shows its file; else the user is told.
    std::optional<quint64> markedRow();
    void showMarksOf(quint64 rowId);

    // Declared first: the engine and the pool outlive the parts that use them.
    ConversionContext ctx_;
    ConversionList list_;
    ConversionRun run_;
    ConversionPreview preview_;
    std::optional<quint64> previewRowId_; // the row the preview was last loaded from
};

} // namespace conversion
