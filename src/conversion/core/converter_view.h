#pragma once

// What the converter's controller and its parts share with the page: the rows
// and facts it shows, and the ConverterView it shows them through.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class ApplicationHelp;
class MessageSink;
class SettingsStore;
class ShellOpener;
} // namespace platform

namespace conversion {

enum class PlayState { Stop, Play };

// Whole seconds from fractions: nearest, halves to the even neighbour.
int roundSeconds(double seconds);

// "m min r sec" from seconds rounded as above (125.4 -> "2 min 5 sec").
QString FormatDuration(double seconds);

// A time on a clock face, whole seconds rounded as above: "m:ss", or "h:mm:ss"
// with hours (or when `withHours`, so a position keeps the shape of its length).
QString clockText(double seconds, bool withHours = false);

// What a run makes of the list: one file of all rows, or one file per row.
enum class OutputMode { JoinIntoOne, EachClip };

// A row of the conversion list. End is empty while the file is being measured.
// Start and End are seconds: the marks set in the preview, else 0 and the
// file's length in whole seconds. Part is the same span on a clock face
// ("0:12-1:40"), and where the chosen format keeps the streams and the start
// lies after a key picture, where the copy really begins.
struct ConversionRow {
    QString path;
    QString start = QStringLiteral("0");
    QString end;
    QString part;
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
    FieldUse videoBitrate, videoAudioBitrate, soundBitrate;
};

// What the controller does to the page.
class ConverterView {
public:
    virtual ~ConverterView() = default;

    // The conversion list.
    virtual void insertRow(int index, const ConversionRow& row) = 0;
    virtual void removeRow(int index) = 0; // no row is selected afterwards
    virtual void updateRow(int index, const ConversionRow& row) = 0;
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
    // "position / length" of the loaded clip; empty when nothing is loaded.
    virtual void showPreviewTime(const QString& text) = 0;
    // The loaded clip's start and end marks, in seconds of its file, drawn on
    // the slider; nothing: no mark.
    virtual void showMarks(std::optional<double> startSec, std::optional<double> endSec) = 0;

    virtual void fillFormatLists(const FormatLists& lists) = 0;
    // Which of the output bar's fields the chosen format reads: the answer to
    // ConversionController::askFieldUse.
    virtual void showFieldUse(const OutputFieldUse& use) = 0;

    // The run: Label2, ProgressBar2 and the conversion button, which reads
    // "Cancel conversion" while a run goes on.
    virtual void setStatus(const QString& text) = 0;
    virtual void setProgress(int position, int maximum) = 0;
    virtual void setRunning(bool running) = 0;
    // A finished run's file, for "Open file" and "Show in folder"; empty takes
    // the offer away.
    virtual void offerOutput(const QString& path) = 0;

    // The file dialogs; an empty answer means cancelled. The save dialog opens
    // in `folder` with `proposedName` filled in.
    virtual QStringList askOpenFiles(const QString& folder, const QString& filter) = 0;
    virtual std::optional<QString> askSaveFile(const QString& folder, const QString& filter,
                                               const QString& defaultExtension,
                                               const QString& proposedName) = 0;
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
    // Where the output bar is kept across restarts; none: it is not kept.
    platform::SettingsStore* settings = nullptr;
    // Opens a finished run's file or its folder; none offers nothing to open.
    platform::ShellOpener* opener = nullptr;
};

} // namespace conversion
