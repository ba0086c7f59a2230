/*
 * Tests ConversionController against a recording view and recording message, help and opener
 * objects, using short real clips made once in a shared folder. Each test attaches a controller to
 * a view and a folder source, acts on it, and then calls settle, which waits until the controller
 * reports no pending jobs. Loads, measurements and profile reads finish through the event loop.
 * Table-driven tests run their steps in order, and later steps rely on the list that earlier ones
 * left. Saves either go to a save starter that only records the settings, or are written by the
 * real engine and probed afterwards.
 */
#include "conversion/core/conversion_controller.h"

#include "conversion_fakes.h"
#include "fake_converter_view.h"
#include "media_fixtures.h"
#include "test_clips.h"
#include "wait_until.h"

#include "media/compressors.h"
#include "media/probe.h"
#include "media/staged_files.h"
#include "media/wmv_profiles.h"
#include "platform/shell_opener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

using conversion::ConversionController;
using conversion::FormatSettings;

namespace {

TEST(ClockText, MinutesAndSecondsWithHoursWhenThereAreAny) {
    const std::tuple<double, bool, const char*> cases[] = {
        {0.0, false, "0:00"},     {59.5, false, "1:00"},        {2.5, false, "0:02"},
        {3599.4, false, "59:59"}, {3600.0, false, "1:00:00"},   {125.0, true, "0:02:05"},
        {-3.0, false, "0:00"},    {36000.0, false, "10:00:00"},
    };
    for (const auto& [seconds, hours, text] : cases) {
        EXPECT_EQ(conversion::clockText(seconds, hours), text) << seconds;
    }
}

// Halves go to the even second, so 2.5 gives 2 sec and 3.5 gives 4; 61.5 rounds to 62, which is 1
// min 2 sec. Minutes never carry into hours, so 3600 gives 60 min.
TEST(FormatDuration, RoundsHalvesToEvenThenSplitsMinutes) {
    const std::pair<double, const char*> cases[] = {
        {125.4, "2 min 5 sec"},  {59.5, "1 min 0 sec"}, {0.4, "0 min 0 sec"},
        {2.5, "0 min 2 sec"},    {3.5, "0 min 4 sec"},  {0.0, "0 min 0 sec"},
        {60.5, "1 min 0 sec"},   {61.5, "1 min 2 sec"}, {3600.0, "60 min 0 sec"},
        {599.6, "10 min 0 sec"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(conversion::FormatDuration(seconds), text) << seconds;
    }
}

// Short real clips, made once: 1.2 s and 2.4 s pictures with sound, a 0.4 s
// clip, and a text file posing as a video.
struct Clips : chtest::TestClips {
    // Each entry is a name and a length in seconds, and for picture clips also width, height and
    // frame rate. makeOnce builds them only once, so every test shares the same files.
    static void make() {
        makeOnce({{"a.avi", 1.2, 160, 120, 25},
                  {"b.avi", 2.4, 176, 144, 30},
                  {"short.avi", 0.4},
                  {"six.avi", 6.0, 160, 120, 25}}); // key pictures every 0.4 s
        // Written only when missing, so reruns find the same file. Its text content is what the
        // engine fails to read in the zero-row tests.
        QFile text(path("bad.avi"));
        if (!text.exists()) {
            ASSERT_TRUE(text.open(QIODevice::WriteOnly));
            text.write("not a video\n");
        }
    }
};

// Each test gets a fresh controller attached to the shared view. Tests that need a clean view per
// case build their own controller and view and attach them with attach.
class ConverterTest : public testing::Test {
protected:
    void SetUp() override {
        Clips::make();
        attach(*controller, view);
    }
    // The second folder is the clip folder, where save dialogs open. The third is where the open
    // dialog starts, as the checks on open asks show. The connection counts message boxes closed
    // in activations, which stand for the window activating again.
    void attach(ConversionController& c, chtest::FakeConverterView& v) {
        c.setView(&v);
        c.setFolderSource([] {
            return conversion::ConversionFolders{"/app/", Clips::dir().path(), "/flv/"};
        });
        // The controller is the connection's context, so the connection goes when that controller
        // does. The lambda touches only the fixture, which outlives every per-case controller.
        QObject::connect(&c, &ConversionController::programMessageClosed, &c,
                         [this] { ++activations; });
    }
    // Waits up to 30 seconds for all queued work to drain. A timeout fails the test rather than
    // letting later checks read half-finished rows.
    void settle(ConversionController& c) {
        ASSERT_TRUE(chtest::waitUntil([&] { return c.pendingJobs() == 0; }, 30000));
    }
    void settle() { settle(*controller); }

    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    int activations = 0;
    chtest::FakeConverterView view;
    // Declared after messages and help, which it is built from. They therefore exist first and are
    // destroyed after it.
    std::unique_ptr<ConversionController> controller =
        std::make_unique<ConversionController>(conversion::ConversionServices{messages, help});
};

QString name(const QString& path) {
    return QFileInfo(path).fileName();
}

// Renders each row as file:start-end, the form the step tables compare, so two rows of the same
// file stay distinct.
QStringList names(const chtest::FakeConverterView& view) {
    QStringList all;
    for (const auto& row : view.rows) {
        all << name(row.path) + ":" + row.start + "-" + row.end;
    }
    return all;
}

// One list carries through all steps. Each step checks the rows, the selected index (-1 is none),
// and the loaded file both in the view's facts and in the controller.
TEST_F(ConverterTest, ListOperationsLeaveTheirRowSelectedAndLoaded) {
    struct Step {
        const char* what;
        std::function<void()> act;
        QStringList rows;
        int selected;
        const char* loaded; // the file in the preview and the clip facts
    };
    const QString a = Clips::path("a.avi"), b = Clips::path("b.avi");
    const QString s = Clips::path("short.avi");
    // Setting view.selected alone stands for the arrow keys: the selection moves but nothing
    // loads. A finished download is selected but not loaded, so the preview keeps short.avi.
    const Step steps[] = {
        {"add three in the dialog's order",
         [&] {
             // The open dialog returns these paths. The rows follow that order, and the last one
             // added is selected and loaded.
             view.openAnswer = {a, b, s};
             controller->addClips();
         },
         {"a.avi:0-1", "b.avi:0-2", "short.avi:0-0"},
         2,
         "short.avi"},
        {"a finished download",
         [&] { controller->AddConversionFile(a); },
         {"a.avi:0-1", "b.avi:0-2", "short.avi:0-0", "a.avi:0-1"},
         3,
         "short.avi"},
        {"the arrow keys select without loading",
         [&] { view.selected = 0; },
         {"a.avi:0-1", "b.avi:0-2", "short.avi:0-0", "a.avi:0-1"},
         0,
         "short.avi"},
        {"down",
         [&] { controller->moveClipDown(); },
         {"b.avi:0-2", "a.avi:0-1", "short.avi:0-0", "a.avi:0-1"},
         1,
         "a.avi"},
        {"up on the first row reloads it",
         [&] {
             // The first row cannot move up, yet it is loaded, so b.avi replaces a.avi in the
             // preview.
             view.selected = 0;
             controller->moveClipUp();
         },
         {"b.avi:0-2", "a.avi:0-1", "short.avi:0-0", "a.avi:0-1"},
         0,
         "b.avi"},
        {"down on the last row reloads it",
         [&] {
             // Loading short.avi first makes the later load of row 3 visible in the loaded name
             // when the move down does nothing.
             view.selected = 2;
             controller->selectClip();
             view.selected = 3;
             controller->moveClipDown();
         },
         {"b.avi:0-2", "a.avi:0-1", "short.avi:0-0", "a.avi:0-1"},
         3,
         "a.avi"},
        {"deleting a row the preview does not show keeps the preview",
         [&] {
             // Row 2 is short.avi while the preview holds row 3's a.avi. After the delete nothing
             // is selected and the preview stays.
             view.selected = 2;
             controller->deleteClips();
         },
         {"b.avi:0-2", "a.avi:0-1", "a.avi:0-1"},
         -1,
         "a.avi"},
        // The same file in another row does not keep it: the row is what counts.
        {"deleting the previewed row clears the preview",
         [&] {
             // Row 2 is now the previewed a.avi. Deleting it clears the preview even though row 1
             // holds the same file.
             view.selected = 2;
             controller->deleteClips();
         },
         {"b.avi:0-2", "a.avi:0-1"},
         -1,
         ""},
        {"delete with nothing selected",
         [&] { controller->deleteClips(); },
         {"b.avi:0-2", "a.avi:0-1"},
         -1,
         ""},
        {"open dialog cancelled",
         [&] {
             // An empty answer adds no rows; the dialog ask is still recorded, which the count of
             // two below relies on.
             view.openAnswer = {};
             controller->addClips();
         },
         {"b.avi:0-2", "a.avi:0-1"},
         -1,
         ""},
    };
    // settle after each act lets new rows be measured before their start and end are compared.
    for (const Step& step : steps) {
        step.act();
        settle();
        EXPECT_EQ(names(view), step.rows) << step.what;
        EXPECT_EQ(view.selected, step.selected) << step.what;
        EXPECT_EQ(name(view.facts.path), step.loaded) << step.what;
        EXPECT_EQ(name(controller->loadedClipPath()), step.loaded) << step.what;
    }
    // Two asks: the first step and the cancelled one. Each ask is recorded as the starting folder,
    // then filter names and patterns separated by bars.
    ASSERT_EQ(view.openAsks.size(), 2);
    for (const QString& ask : view.openAsks) {
        // The "video" entry names what the program downloads and reads; "all" stays.
        EXPECT_TRUE(ask.startsWith("/flv/|video|*.flv;*.avi;*.mp4;")) << ask.toStdString();
        // Beyond the leading three, the video entry also lists these patterns.
        for (const char* pattern : {";*.webm", ";*.mkv", ";*.mov", ";*.m4v"}) {
            EXPECT_TRUE(ask.contains(pattern)) << pattern;
        }
        EXPECT_TRUE(ask.endsWith("|all|*.*")) << ask.toStdString();
    }
}

TEST_F(ConverterTest, LoadingARowShowsItsFactsAndPutsTheWholeFileInThePreview) {
    // Set before the load, so the check below shows the load puts the slider back to 0.
    view.sliderPos = 10; // where an earlier, longer clip was played to
    controller->AddConversionFile(Clips::path("b.avi"));
    controller->selectClip();
    settle();
    // 2.4 s shows as 0 min 2 sec and gives a slider maximum of 2.
    EXPECT_EQ(view.facts.duration, "0 min 2 sec");
    EXPECT_EQ(view.facts.path, Clips::path("b.avi"));
    EXPECT_EQ(view.facts.width, "176");
    EXPECT_EQ(view.facts.height, "144");
    EXPECT_EQ(view.facts.frameRate, "30");
    EXPECT_EQ(view.sliderMax, 2);
    EXPECT_EQ(view.sliderPos, 0); // where the new clip's picture is
    EXPECT_EQ(view.previewTime, "0:00 / 0:02");
    EXPECT_NEAR(controller->engine().GetTimelineDuration(), 2.4, 0.05); // not the row's "2"
    EXPECT_EQ(controller->playState(), conversion::PlayState::Stop);
}

TEST_F(ConverterTest, AFileTheEngineCannotReadGetsARowOfZeros) {
    // An unreadable file still gets a row, but its measured length, size and rate are all zero.
    controller->AddConversionFile(Clips::path("bad.avi"));
    controller->selectClip();
    settle();
    EXPECT_EQ(names(view), QStringList{"bad.avi:0-0"});
    EXPECT_EQ(view.facts.duration, "0 min 0 sec");
    EXPECT_EQ(view.facts.width, "0");
    EXPECT_EQ(view.facts.height, "0");
    EXPECT_EQ(view.facts.frameRate, "0");
    EXPECT_EQ(view.sliderMax, 0);
}

TEST_F(ConverterTest, AMovedRowIsMeasuredAgain) {
    // The file is created only after it is added, so its first measurement finds nothing.
    QTemporaryDir later;
    const QString late = later.filePath("late.avi");
    controller->AddConversionFile(Clips::path("a.avi"));
    controller->AddConversionFile(late); // not there yet: measures 0
    settle();
    ASSERT_EQ(names(view), QStringList({"a.avi:0-1", "late.avi:0-0"}));
    // 2.6 s rounds to an end of 3, which the re-measured row shows.
    ASSERT_TRUE(chtest::makeClip(late, 2.6));
    // The last added row is the selected one, so this moves late.avi to the top and measures it
    // again.
    controller->moveClipUp();
    settle();
    EXPECT_EQ(names(view), QStringList({"late.avi:0-3", "a.avi:0-1"}));
    EXPECT_EQ(view.selected, 0);
}

// Marks are set where the preview stands, on the previewed row; a mark that
// would leave no part is refused with the reason and changes nothing; a moved
// row keeps its marks; the kept streams' copy begins at a key picture.
TEST_F(ConverterTest, MarksGiveTheRowItsPartAndInvalidOnesAreRefused) {
    const QString six = Clips::path("six.avi");
    // Marks take the preview's current time, so each step seeks the engine first.
    auto at = [&](double seconds) { controller->engine().Seek(seconds); };
    // With nothing loaded this only shows the Please select message checked before the loop.
    controller->setClipStart(); // nothing previewed yet
    controller->AddConversionFile(Clips::path("a.avi"));
    controller->AddConversionFile(six);
    // Loads six.avi, the selected last row, so the marks below go to it.
    controller->selectClip();
    settle();
    using Marks = std::pair<std::optional<double>, std::optional<double>>;
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* row; // the previewed row: start-end part
        Marks marks;     // on the slider
        const char* refusal;
    };
    // Each row string is start-end in seconds, then the part as clock text: 1.5 shows as 0:02 and
    // 4.25 as 0:04. A refused step leaves both the row and the slider marks as they were.
    const Step steps[] = {
        {"start",
         [&] {
             at(1.5);
             controller->setClipStart();
         },
         "1.5-6 0:02-0:06",
         {1.5, {}},
         ""},
        {"end",
         [&] {
             at(4.25);
             controller->setClipEnd();
         },
         "1.5-4.25 0:02-0:04",
         {1.5, 4.25},
         ""},
        {"an end before the start",
         [&] {
             // 1.0 lies before the start of 1.5, so it is refused, and the reason carries the
             // start as clock text.
             at(1.0);
             controller->setClipEnd();
         },
         "1.5-4.25 0:02-0:04",
         {1.5, 4.25},
         "The end must come after the start (0:02)"},
        {"a start after the end",
         [&] {
             at(5.0);
             controller->setClipStart();
         },
         "1.5-4.25 0:02-0:04",
         {1.5, 4.25},
         "The start must come before the end (0:04)"},
        {"a start on the end",
         [&] {
             // A start equal to the end is refused too, since the part would have no length.
             at(4.25);
             controller->setClipStart();
         },
         "1.5-4.25 0:02-0:04",
         {1.5, 4.25},
         "The start must come before the end (0:04)"},
        {"moved up, marks and all",
         [&] { controller->moveClipUp(); },
         "1.5-4.25 0:02-0:04",
         {1.5, 4.25},
         ""},
        {"the kept streams begin at the key picture before the start",
         [&] {
             // Asking field use with the stream-keeping format shows where the copy begins. For a
             // start of 1.5, with key pictures every 0.4 s, that is the key picture at 1.2, shown
             // as 0:01.
             FormatSettings keep;
             keep.formatIndex = conversion::outputFormatIndexOf("keep_mkv");
             controller->askFieldUse(keep);
         },
         "1.5-4.25 0:02-0:04, copied from 0:01 (key picture)",
         {1.5, 4.25},
         ""},
        {"cleared", [&] { controller->clearClipMarks(); }, "0-6 0:00-0:06", {}, ""},
    };
    // Before the loop only the early refusal has been shown. Clearing it lets each step see just
    // its own message.
    ASSERT_EQ(messages.messages, QStringList{"Please select video/image file first"});
    messages.messages.clear();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        // The selected row is the previewed one in every step, even after the move put it at row
        // 0.
        const auto& row = view.rows.at(std::size_t(view.selected));
        EXPECT_EQ(row.path, six);
        EXPECT_EQ(row.start + "-" + row.end + " " + row.part, step.row);
        EXPECT_EQ(view.marks, step.marks);
        // value(0) is empty when nothing was shown, which matches an empty refusal.
        EXPECT_EQ(messages.messages.value(0), step.refusal);
        messages.messages.clear();
    }
    // Row 1 is now a.avi, never marked, so its part covers its whole 1.2 s.
    EXPECT_EQ(view.rows.at(1).part, "0:00-0:01"); // the other row: whole
}

TEST_F(ConverterTest, FirstActivationFillsTheListsFromTheEngine) {
    // Only the first activation fills the lists.
    controller->pageActivated();
    controller->pageActivated();
    EXPECT_EQ(view.listFills, 1);
    const videoedit::WmvProfileCollection profiles = controller->engine().WMVProfiles();
    QStringList offered;
    // Builds the expected WMV 8 list the same way: every profile that is not excluded, in order.
    for (int i = 0; i < profiles.Count(); ++i) {
        if (!profiles.IsExcluded(i)) {
            offered << profiles.GetName(i);
        }
    }
    EXPECT_LT(offered.size(), profiles.Count()); // the excluded profile is not offered
    EXPECT_EQ(view.lists.wmv8Profiles, offered);
    EXPECT_EQ(view.lists.wmv9Profiles.size(), 12);
    EXPECT_EQ(view.lists.wmv9Profiles.value(3), "LAN, Cable Modem, or xDSL  (100 to 768kbps)");
    EXPECT_EQ(view.lists.videoCompressors.value(view.lists.videoCompressorIndex),
              "MJPEG Compressor");
    EXPECT_EQ(view.lists.audioCompressors.value(view.lists.audioCompressorIndex), "PCM");
}

// The fields as a user left them, every value different from the defaults.
FormatSettings typedSettings(int formatIndex) {
    // Numbers are kept as the text a field holds, and each differs from the default, so a check
    // can tell typed values from defaults.
    FormatSettings s;
    s.formatIndex = formatIndex;
    s.width = "640";
    s.height = "360";
    s.frameRate = "30";
    s.mpegAudioBitrate = "192000";
    s.mpegAudioChannels = "1";
    s.mpegAudioSampleRate = "48000";
    s.mpegVideoBitrate = "3000000";
    s.threeGpAudioCodec = 1;
    s.threeGpVideoCodec = 1;
    s.threeGpAudioSampleRate = "16000";
    s.threeGpVideoBitrate = "300000";
    s.flvAudioBitrate = "96000";
    s.flvAudioChannels = "1";
    s.flvAudioSampleRate = "22050";
    s.flvVideoBitrate = "400000";
    s.videoCompressor = 1;
    s.audioCompressor = 2;
    s.useVideoCompressor = true;
    s.useAudioCompressor = false;
    s.wmv9Index = 10;
    // The name at index 2; the WMV case later expects the save to find that profile by this name.
    s.wmv8Profile = videoedit::WmvProfileCollection().GetName(2);
    s.wavSampleSizeIndex = 0;
    s.wavChannels = "1";
    s.wavSampleRate = "22050";
    s.mp3Bitrate = "192";
    s.mp3Channels = "1";
    s.mp3SampleRate = "48000";
    return s;
}

// A format that names a WMV profile file (Zune here) has it read on the pool:
// the question returns with no answer, the file is read on another thread, and
// the answer comes through the event loop. An answer that a later question
// replaced never reaches the page; a profile that cannot be read tells nothing.
TEST_F(ConverterTest, FieldUseReadsTheProfileFileOffTheCallersThread) {
    // The folder source below points the app folder here, so the Zune format finds zune.prx in it.
    QTemporaryDir app;
    ASSERT_TRUE(app.isValid());
    const QString zune = app.filePath("zune.prx");
    {
        QFile profile(zune);
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        // The profile fixes the picture at 400x300 and 24 fps, which the fixed fields below must
        // show.
        profile.write("name=Sample\nwidth=400\nheight=300\nfps=24\nvideo_bitrate=500000\n"
                      "audio_rate=44100\naudio_channels=2\naudio_bitrate=64000\n");
    }
    controller->setFolderSource([&] {
        return conversion::ConversionFolders{app.path() + "/", Clips::dir().path(), "/flv/"};
    });
    QMutex lock;
    std::vector<std::pair<std::string, QThread*>> reads;
    // The reader runs on a pool thread, so it records its path and thread under the mutex and then
    // reads the file normally.
    controller->setProfileReader([&](const std::string& path) {
        const QMutexLocker locked(&lock);
        reads.emplace_back(path, QThread::currentThread());
        return media::loadWmvProfileFile(path);
    });
    // Indices into the format list: 16 is Zune and 8 is AVI, as the save table shows.
    const int kZune = 16, kAvi = 8;

    controller->askFieldUse(typedSettings(kZune));
    EXPECT_TRUE(view.fieldUses.empty()); // no answer before the event loop runs
    settle();
    {
        const QMutexLocker locked(&lock);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].first, zune.toStdString());
        EXPECT_NE(reads[0].second, QThread::currentThread());
    }
    ASSERT_EQ(view.fieldUses.size(), 1u);
    const conversion::OutputFieldUse& use = view.fieldUses.back();
    // Fields the profile fixes are shown from it and not read from the user's text.
    const std::pair<const conversion::FieldUse*, const char*> fixed[] = {
        {&use.width, "400"}, {&use.height, "300"}, {&use.frameRate, "24"}};
    for (const auto& [field, shown] : fixed) {
        EXPECT_FALSE(field->read) << shown;
        EXPECT_EQ(field->shown, shown);
    }

    // AVI asked right after Zune: AVI's answer comes at once, Zune's is dropped.
    view.fieldUses.clear();
    // AVI needs no profile file and answers at once. The settle after it shows that Zune's late
    // answer is dropped.
    controller->askFieldUse(typedSettings(kZune));
    controller->askFieldUse(typedSettings(kAvi));
    ASSERT_EQ(view.fieldUses.size(), 1u);
    settle();
    ASSERT_EQ(view.fieldUses.size(), 1u);
    EXPECT_TRUE(view.fieldUses.back().width.read);

    // No profile file: every field stays the user's.
    ASSERT_TRUE(QFile::remove(zune));
    view.fieldUses.clear();
    controller->askFieldUse(typedSettings(kZune));
    settle();
    ASSERT_EQ(view.fieldUses.size(), 1u);
    EXPECT_TRUE(view.fieldUses.back().width.read);
    EXPECT_TRUE(view.fieldUses.back().frameRate.read);
}

// Each format index must give exactly one save, with its own dialog filter, extension and output
// kind. The typed values for other formats are carried along in every case.
TEST_F(ConverterTest, EachFormatHandsTheEngineOneSettingsValue) {
    using K = media::OutputKind;
    struct Case {
        const char* what;
        int index;
        const char* filter;
        const char* extension;
        K kind;
        const char* wmvFile = nullptr; // the WMV profile file the save reads, if any
        std::function<void(FormatSettings&)> tweak = nullptr;
    };
    // With useWmv9 the save reads a profile file from the app folder, chosen by wmv9Index (10 in
    // typedSettings).
    const Case cases[] = {
        {"VCD_NTSC", 0, "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdNtsc},
        {"VCD_PAL", 1, "Mpeg File (*.mpg)|*.mpg", "mpg", K::VcdPal},
        {"SVCD_NTSC", 2, "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdNtsc},
        {"SVCD_PAL", 3, "Mpeg File (*.mpg)|*.mpg", "mpg", K::SvcdPal},
        {"DVD_NTSC", 4, "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdNtsc},
        {"DVD_PAL", 5, "Mpeg File (*.mpg)|*.mpg", "mpg", K::DvdPal},
        {"MPEG 1", 6, "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg1},
        {"MPEG 2", 7, "Mpeg File (*.mpg)|*.mpg", "mpg", K::Mpeg2},
        {"AVI", 8, "Avi File (*.avi)|*.avi", "avi", K::Avi},
        {"WMV by WMV 8 name", 9, "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv},
        {"WMV 9 by index", 9, "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv, "/app/wmvhd1080p.prx",
         [](FormatSettings& s) { s.useWmv9 = true; }},
        {"WMV 9 index outside the list", 9, "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv, "/app/",
         [](FormatSettings& s) {
             s.useWmv9 = true;
             s.wmv9Index = 12;
         }},
        {"WMV with an empty WMV 8 list", 9, "WMV File (*.wmv)|*.wmv", "wmv", K::Wmv, nullptr,
         [](FormatSettings& s) { s.wmv8Profile.reset(); }},
        {"QT", 10, "QT File (*.mov)|*.mov", "mov", K::QuickTime},
        {"RM", 11, "RM File (*.rm)|*.rm", "rm", K::RealMedia},
        {"iPod", 12, "iPod File (*.mp4)|*.mp4", "mp4", K::IPod},
        {"PSP", 13, "PSP File (*.mp4)|*.mp4", "mp4", K::Psp},
        {"FLV", 14, "FLV File (*.flv)|*.flv", "flv", K::Flv},
        {"3GP", 15, "Mobile File (*.3gp)|*.3gp", "3gp", K::ThreeGp},
        {"Zune", 16, "Zune (*.wmv)|*.wmv", "wmv", K::Wmv, "/app/zune.prx"},
        {"WAV", 17, "Wave (*.wav)|*.wav", "wav", K::Wav},
        {"MP3", 18, "Mp3 (*.mp3)|*.mp3", "mp3", K::Mp3},
    };
    // A default-built value is the reference for fields a format must leave alone.
    const media::OutputSettings defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view and controller per case, so no dialog asks or recorded saves carry over.
        chtest::FakeConverterView v;
        ConversionController run(conversion::ConversionServices{messages, help});
        attach(run, v);
        QStringList paths;
        std::vector<media::OutputSettings> saves;
        // Records the path and settings and reports the save as started, so nothing is written to
        // disk.
        run.setSaveStarter(
            [&](videoedit::VideoEdit&, const QString& path, const media::OutputSettings& settings) {
                paths << path;
                saves.push_back(settings);
                return true;
            });
        run.AddConversionFile(Clips::path("a.avi"));
        // The name the save dialog returns.
        v.saveAnswer = Clips::path("out");
        FormatSettings settings = typedSettings(c.index);
        if (c.tweak) {
            c.tweak(settings);
        }
        run.toggleConversion(settings);
        settle(run);

        ASSERT_EQ(saves.size(), 1u);
        // The ask is the folder, filter and extension joined by bars, and it opens in the video
        // folder.
        EXPECT_EQ(v.saveAsks,
                  QStringList{Clips::dir().path() + "|" + c.filter + "|" + c.extension});
        EXPECT_EQ(paths, QStringList{Clips::path("out")});
        const media::OutputSettings& o = saves[0];
        EXPECT_EQ(o.kind, c.kind);
        // Size and the FLV, MPEG and 3GP fields come through for every format, not only their own.
        EXPECT_EQ(std::tie(o.widthPx, o.heightPx), std::make_tuple(640, 360));
        EXPECT_EQ(std::tie(o.flvAudioBitrate, o.flvAudioChannels, o.flvAudioSampleRateHz,
                           o.flvVideoBitrate),
                  std::make_tuple(96000, 1, 22050, 400000));
        EXPECT_EQ(std::tie(o.mpegAudioBitrate, o.mpegAudioChannels, o.mpegAudioSampleRateHz,
                           o.mpegVideoBitrate),
                  std::make_tuple(192000, 1, 48000, 3000000));
        EXPECT_EQ(std::tie(o.threeGpAudioCodec, o.threeGpVideoCodec, o.threeGpAudioSampleRateHz,
                           o.threeGpVideoBitrate),
                  std::make_tuple(1, 1, 16000, 300000));
        // The typed rate goes with every format whose picture takes the typed size.
        const bool userPicture = conversion::takesUserPicture(*conversion::outputFormatAt(c.index));
        // The typed 30 applies only where the format takes the user's picture; any other format
        // keeps the default rate.
        EXPECT_EQ(o.frameRate, userPicture ? 30.0 : defaults.frameRate);
        if (c.kind == K::Avi) {
            // Compressor 1 checked; the audio compressor unchecked: plain PCM.
            EXPECT_EQ(o.aviVideoEncoder, media::aviVideoCompressors().at(1).encoderName);
            EXPECT_EQ(o.aviAudioEncoder, "pcm_s16le");
        }
        // An empty string where the save reads no profile file.
        EXPECT_EQ(o.wmvProfileFile, c.wmvFile != nullptr ? c.wmvFile : "");
        if (c.kind == K::Wmv && c.wmvFile == nullptr) {
            // Found by name (typedSettings picks the profile at 2), else the first.
            EXPECT_EQ(o.wmvProfile.name,
                      media::systemWmvProfiles().at(settings.wmv8Profile ? 2 : 0).name);
        }
        // WAV takes 1 channel, 22050 Hz and size code 1 from wavSampleSizeIndex 0; every other
        // format keeps the defaults.
        EXPECT_EQ(std::tie(o.wavChannels, o.wavSampleRateHz, o.wavSampleSizeCode),
                  c.kind == K::Wav ? std::make_tuple(1, 22050, 1)
                                   : std::make_tuple(defaults.wavChannels, defaults.wavSampleRateHz,
                                                     defaults.wavSampleSizeCode));
        EXPECT_EQ(std::tie(o.mp3SampleRateHz, o.mp3BitrateKbps, o.mp3Channels),
                  c.kind == K::Mp3
                      ? std::make_tuple(48000, 192, 1)
                      : std::make_tuple(defaults.mp3SampleRateHz, defaults.mp3BitrateKbps,
                                        defaults.mp3Channels));
        // Once the save has started the controller is converting, the list is locked and the view
        // shows the run.
        EXPECT_TRUE(run.converting());
        EXPECT_EQ(v.status, "Converting video...");
        EXPECT_FALSE(v.listEditable);
        EXPECT_TRUE(v.running);
    }
}

TEST_F(ConverterTest, AFieldWithoutAWholeNumberStopsTheRunThere) {
    struct Case {
        const char* what;
        int format;
        std::function<void(FormatSettings&)> spoil;
        const char* error;
        bool dialogShown;
    };
    // Only plain whole numbers pass: exponent form, a fraction, an empty field and a lone space
    // each fail. WAV and MP3 fields are read after the save dialog, so their cases show the dialog
    // once.
    const Case cases[] = {
        {"width", 10, [](FormatSettings& s) { s.width = "12a"; },
         "'12a' is not a valid integer value", false},
        {"FLV channels, empty", 10, [](FormatSettings& s) { s.flvAudioChannels = ""; },
         "'' is not a valid integer value", false},
        {"MPEG video rate in exponent form", 0,
         [](FormatSettings& s) { s.mpegVideoBitrate = "4.6e6"; },
         "'4.6e6' is not a valid integer value", false},
        {"AVI frame rate with a fraction", 8, [](FormatSettings& s) { s.frameRate = "29.97"; },
         "'29.97' is not a valid integer value", false},
        {"MP3 bit rate, read after the dialog", 18, [](FormatSettings& s) { s.mp3Bitrate = "x"; },
         "'x' is not a valid integer value", true},
        {"WAV channels, read after the dialog", 17, [](FormatSettings& s) { s.wavChannels = " "; },
         "' ' is not a valid integer value", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chtest::FakeConverterView v;
        chtest::RecordingMessages boxes;
        ConversionController run(conversion::ConversionServices{boxes, help});
        attach(run, v);
        int saves = 0;
        // Counts any call, so a count still at zero proves that no save began.
        run.setSaveStarter([&](videoedit::VideoEdit&, const QString&,
                               const media::OutputSettings&) { return ++saves > 0; });
        run.AddConversionFile(Clips::path("a.avi"));
        v.saveAnswer = Clips::path("never");
        FormatSettings settings = typedSettings(c.format);
        c.spoil(settings);
        run.toggleConversion(settings);
        settle(run);
        // Exactly one error per case: the run stops at the first bad field.
        EXPECT_EQ(boxes.errors, QStringList{c.error});
        EXPECT_EQ(v.saveAsks.size(), c.dialogShown ? 1 : 0);
        EXPECT_EQ(saves, 0);
        EXPECT_FALSE(run.converting());
        EXPECT_FALSE(run.running());
        EXPECT_FALSE(v.running);
    }
}

TEST_F(ConverterTest, AnEmptyTimelineIsReportedWithItsHelpTopic) {
    struct Case {
        const char* what;
        QStringList files;
        const char* detail;
    };
    // The detail names every row left out. It stays empty when there were no rows at all.
    const Case cases[] = {
        {"no rows", {}, ""},
        {"only files that give nothing",
         {Clips::path("bad.avi"), Clips::path("short.avi")},
         "Left out, unreadable or too short: bad.avi, short.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chtest::FakeConverterView v;
        chtest::RecordingMessages boxes;
        chtest::RecordingHelpTopics viewer;
        ConversionController run(conversion::ConversionServices{boxes, viewer});
        attach(run, v);
        // Reset per case, since the previous case's box was counted too.
        activations = 0;
        for (const QString& file : c.files) {
            run.AddConversionFile(file);
        }
        // Rows are measured before the run builds its timeline from them.
        settle(run);
        run.toggleConversion(typedSettings(8));
        settle(run);
        // Every case shows the same message, one help topic and one window activation, and never
        // opens the save dialog.
        EXPECT_EQ(boxes.messages, QStringList{"Timeline empty,cannot process"});
        EXPECT_EQ(boxes.details, QStringList{c.detail});
        EXPECT_EQ(viewer.topics, QList<int>{223});
        EXPECT_EQ(activations, 1); // the window activates again after the box
        EXPECT_TRUE(v.saveAsks.isEmpty());
        EXPECT_EQ(v.status, "Timeline empty,cannot process");
        EXPECT_FALSE(run.converting());
        EXPECT_FALSE(v.running);
    }
}

TEST_F(ConverterTest, ACancelledSaveDialogEndsTheRunQuietly) {
    controller->AddConversionFile(Clips::path("a.avi"));
    controller->AddConversionFile(Clips::path("b.avi"));
    // The dialog returns no name.
    view.saveAnswer.reset();
    controller->toggleConversion(typedSettings(8));
    settle();
    EXPECT_EQ(view.saveAsks.size(), 1);
    EXPECT_TRUE(messages.messages.isEmpty());
    EXPECT_EQ(view.status, "Cancelled.");
    EXPECT_FALSE(controller->converting());
    // The bar's first maximum: the rounded sum of the files' lengths (1.2 + 2.4).
    EXPECT_NEAR(controller->timelineLengthSec(), 3.6, 0.05);
    ASSERT_FALSE(view.progress.empty());
    // Position 0 of a maximum of 4, which is 3.6 s rounded.
    EXPECT_EQ(view.progress.back(), std::make_pair(0, 4));
}

TEST_F(ConverterTest, AFailedSaveShowsTheEnginesReason) {
    controller->AddConversionFile(Clips::path("a.avi"));
    // The folder does not exist, so the engine's save fails after it starts.
    view.saveAnswer = Clips::path("no such folder/out.avi");
    controller->toggleConversion(typedSettings(8));
    // The failure arrives later through the event loop, so the test waits for the message and not
    // for pending jobs.
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 30000));
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_FALSE(messages.details.value(0).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Clips::path("no such folder/out.avi")));
    EXPECT_FALSE(controller->running());
    EXPECT_FALSE(controller->converting());
    // After the failure the list can be edited again, and no partial output remains.
    EXPECT_TRUE(view.listEditable);
}

// A preview load that finishes while the run waits for its file name shows the
// clip's picture size; the run still writes the size the user typed.
TEST_F(ConverterTest, APreviewLoadDuringTheRunLeavesTheRunsPictureSize) {
    // MPEG 1, AVI and FLV take the user's size.
    for (const auto& [format, extension] : {std::pair{6, "mpg"}, {8, "avi"}, {14, "flv"}}) {
        SCOPED_TRACE(format);
        chtest::FakeConverterView v;
        ConversionController run(conversion::ConversionServices{messages, help});
        attach(run, v);
        run.AddConversionFile(Clips::path("b.avi")); // 176x144
        settle(run);
        const QString out = Clips::dir().filePath(QStringLiteral("sized.%1").arg(extension));
        QFile::remove(out);
        v.saveAnswer = out;
        // Runs while the save dialog is open. It loads row 0 into the preview, whose facts show
        // 176x144.
        v.whileSaveAsked = [&] {
            v.selected = 0;
            run.selectClip();
            settle(run);
        };
        run.toggleConversion(typedSettings(format)); // 640x360
        // The real engine writes the file, so this waits up to two minutes.
        ASSERT_TRUE(chtest::waitUntil([&] { return !run.running(); }, 120000));
        EXPECT_EQ(v.facts.width, "176"); // the preview did load meanwhile
        EXPECT_TRUE(messages.messages.isEmpty()) << messages.details.join("|").toStdString();
        // Probing the written file shows the typed 640x360 and not the preview's size.
        const media::MediaInfo written = media::probeFile(out.toStdString());
        EXPECT_EQ(written.widthPx, 640);
        EXPECT_EQ(written.heightPx, 360);
    }
}

TEST_F(ConverterTest, PlayWithNothingEverLoadedAsksForAFile) {
    // With nothing ever loaded, Play shows the message, the window activates again, and the state
    // stays Stop.
    controller->playOrStopPreview();
    EXPECT_EQ(messages.messages, QStringList{"Please select video/image file first"});
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(controller->playState(), conversion::PlayState::Stop);
}

// A save cut off by a killed program leaves its hidden file beside the target;
// the next start removes exactly those, and nothing of the user's.
TEST_F(ConverterTest, LeftoverSavesAreRemovedAtStart) {
    QTemporaryDir videos;
    QTemporaryDir downloads;
    controller->setFolderSource([&] {
        return conversion::ConversionFolders{"/app/", videos.path(), downloads.path() + "/"};
    });
    auto write = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("frames") == 6;
    };
    // stagedNameFor gives the hidden name a save writes to beside its target, in the video folder
    // or in the downloads folder alike.
    const QString leftOver = videos.filePath(
        QString::fromStdString(media::stagedNameFor(videos.filePath("holiday.avi").toStdString())));
    const QString leftInDownloads = downloads.filePath(
        QString::fromStdString(media::stagedNameFor(downloads.filePath("clip.mp4").toStdString())));
    const QString noExtension = videos.filePath(
        QString::fromStdString(media::stagedNameFor(videos.filePath("notes").toStdString())));
    const QString inUse = videos.filePath(
        QString::fromStdString(media::stagedNameFor(videos.filePath("running.avi").toStdString())));
    // Each entry differs from the staged shape in the one way noted beside it, so it must survive.
    const QStringList users = {
        videos.filePath("holiday.avi"),
        videos.filePath(".holiday.part.avi"),                  // no random part
        videos.filePath("holiday.0123456789abcdef.part.avi"),  // not hidden
        videos.filePath(".holiday.0123456789ABCDEF.part.avi"), // not our digits
        videos.filePath(".holiday.0123456789abcde.part.avi"),  // one digit short
        videos.filePath(".holiday.0123456789abcdef.part.avi.txt"),
        downloads.filePath("clip.mp4.part"), // a download's part file
    };
    // Every file gets six bytes, so removal is not decided by size.
    for (const QString& path : QStringList{leftOver, leftInDownloads, noExtension, inUse} + users) {
        ASSERT_TRUE(write(path)) << path.toStdString();
    }
    // A link and a folder of the staged shape are not staged files.
    const QString link = videos.filePath(".link.0123456789abcdef.part.avi");
    // A link and a folder with staged-shaped names must stay, and the link must stay a link.
    ASSERT_TRUE(QFile::link(videos.filePath("holiday.avi"), link));
    const QString folder = videos.filePath(".folder.0123456789abcdef.part.avi");
    ASSERT_TRUE(QDir().mkdir(folder));

    // The hold lasts to the end of the test, as a running save would, so removal must skip this
    // file.
    const media::StagedFileHold running(inUse.toStdString()); // a save still writing
    controller->removeLeftoverSaves();
    settle();
    // Only the three unheld staged files go, from both folders.
    for (const QString& gone : {leftOver, leftInDownloads, noExtension}) {
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    }
    for (const QString& kept : users + QStringList{inUse, folder}) {
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// After the previewed row is deleted nothing is loaded: no facts, no time, and
// Play asks for a file; the slider follows play and seeks with the time shown.
TEST_F(ConverterTest, TheTimeFollowsThePreviewAndGoesWithTheDeletedClip) {
    controller->AddConversionFile(Clips::path("b.avi"));
    controller->selectClip();
    settle();
    ASSERT_EQ(view.previewTime, "0:00 / 0:02");
    // Seeking to second 1 shows 0:01 against the clip's 0:02.
    controller->seek(1);
    EXPECT_EQ(view.previewTime, "0:01 / 0:02");
    // Play reports 0.4 s, which rounds to 0:00.
    controller->previewPlaying(0.4);
    EXPECT_EQ(view.previewTime, "0:00 / 0:02");

    // The only row is the selected one, so deleting it unloads the preview: duration "-", empty
    // path, slider 0 and an empty engine timeline.
    controller->deleteClips();
    settle();
    EXPECT_TRUE(view.previewTime.isEmpty());
    EXPECT_EQ(view.facts.duration, "-");
    EXPECT_TRUE(view.facts.path.isEmpty());
    EXPECT_EQ(view.sliderPos, 0);
    EXPECT_EQ(controller->engine().GetTimelineDuration(), 0.0);
    // Play now asks for a file again.
    controller->playOrStopPreview();
    EXPECT_EQ(messages.messages, QStringList{"Please select video/image file first"});
    EXPECT_EQ(controller->playState(), conversion::PlayState::Stop);
}

// The dialog opens in the video folder with the first clip's name and the
// format's extension, never the name of a source or of a file already there.
TEST_F(ConverterTest, TheSaveDialogProposesTheFirstClipsNameInTheVideoFolder) {
    struct Case {
        const char* what;
        int format;
        const char* first;
        const char* proposed;
    };
    // a.avi is the source in the video folder, and short.mpg is created below, so both proposals
    // step to a numbered name.
    const Case cases[] = {
        {"iPod", 12, "b.avi", "b.mp4"},
        {"MP3", 18, "b.avi", "b.mp3"},
        {"AVI: the source's own name is taken", 8, "a.avi", "a (2).avi"},
        {"a file of that name is there already", 6, "short.avi", "short (2).mpg"},
    };
    // Created so the proposal must avoid it, and removed after the loop.
    QFile existing(Clips::path("short.mpg"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chtest::FakeConverterView v;
        ConversionController run(conversion::ConversionServices{messages, help});
        attach(run, v);
        run.AddConversionFile(Clips::path(c.first));
        // A second row shows that the first clip's name is proposed, not the last one's.
        run.AddConversionFile(Clips::path("a.avi"));
        v.saveAnswer.reset();
        run.toggleConversion(typedSettings(c.format));
        settle(run);
        ASSERT_EQ(v.saveAsks.size(), 1);
        EXPECT_TRUE(v.saveAsks[0].startsWith(Clips::dir().path() + "|"));
        EXPECT_EQ(v.proposedNames, QStringList{c.proposed});
        // Nothing converts before a name is chosen, and a cancel converts nothing.
        EXPECT_NE(v.statusWhileAsked, "Converting video...");
        EXPECT_EQ(v.status, "Cancelled.");
    }
    QFile::remove(Clips::path("short.mpg"));
}

// Time left is the time so far, scaled by what is still to do; the finished
// run leaves the bar full and offers its file and its folder.
TEST_F(ConverterTest, ProgressTellsTimeLeftAndTheEndOffersTheFile) {
    chtest::RecordingOpener opener;
    chtest::FakeConverterView v;
    // The opener goes in as the fourth service, so opening the result is recorded.
    ConversionController run(conversion::ConversionServices{messages, help, nullptr, &opener});
    attach(run, v);
    // The run reads its clock from nowMs, so time left follows the chosen times; the run starts at
    // 50000 ms.
    qint64 nowMs = 50000;
    run.setRunClock([&] { return nowMs; });
    run.setSaveStarter(
        [](videoedit::VideoEdit&, const QString&, const media::OutputSettings&) { return true; });
    run.AddConversionFile(Clips::path("b.avi")); // 2.4 s
    const QString out = Clips::path("told.avi");
    v.saveAnswer = out;
    run.toggleConversion(typedSettings(8));
    settle(run);
    ASSERT_EQ(v.status, "Converting video...");

    struct Step {
        qint64 atMs;
        double positionSec;
        const char* status;
    };
    // Time left is elapsed time times what remains over what is done. At 3000 ms with 0.6 of 2.4
    // done: 3 × 1.8 / 0.6 = 9 s, shown as 0:09. At 6000 ms with 1.2 done: 6 × 1.2 / 1.2 = 6 s.
    // After 500 ms, or with nothing done yet, no estimate is shown.
    const Step steps[] = {
        {50500, 1.2, "Converting video..."}, // too soon to tell
        {53000, 0.0, "Converting video..."}, // nothing done yet
        {53000, 0.6, "Converting video... about 0:09 left"},
        {56000, 1.2, "Converting video... about 0:06 left"},
    };
    for (const Step& step : steps) {
        nowMs = step.atMs;
        run.runProgress(step.positionSec, 2.4);
        EXPECT_EQ(v.status, step.status) << step.atMs << " " << step.positionSec;
    }
    // Position 1.2 rounds to 1, and the length 2.4 rounds to 2.
    EXPECT_EQ(v.progress.back(), std::make_pair(1, 2));
    EXPECT_TRUE(v.offered.isEmpty());

    // The run ends on OnComplete followed by saveFinished(true): the status becomes Done, the bar
    // is full and the file is offered.
    emit run.engine().OnComplete();
    emit run.engine().saveFinished(true);
    EXPECT_EQ(v.status, "Done.");
    EXPECT_EQ(v.progress.back(), std::make_pair(2, 2)) << "the bar stays full";
    EXPECT_EQ(v.offered, out);
    EXPECT_FALSE(run.running());
    // Both the file and its folder go to the opener as file URLs.
    run.openOutputFile();
    run.showOutputFolder();
    EXPECT_EQ(opener.opened, QStringList({QUrl::fromLocalFile(out).toString(),
                                          QUrl::fromLocalFile(Clips::dir().path()).toString()}));

    // The next run takes the offer away until it has a file of its own.
    v.saveAnswer.reset();
    // The offer is cleared at once, before settle, even though the dialog is cancelled.
    run.toggleConversion(typedSettings(8));
    EXPECT_TRUE(v.offered.isEmpty());
    settle(run);
}

// Each clip to its own file, with the real engine: named after its clip beside
// the chosen one, numbered where a name is taken, one bar over all of them.
TEST_F(ConverterTest, EachClipToItsOwnFileMakesOneFilePerRow) {
    QTemporaryDir outputs;
    ASSERT_TRUE(outputs.isValid());
    QFile existing(outputs.filePath("b.avi"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("the user's own");
    existing.close();

    // Rows a, b, a. b.avi is already taken, so that clip becomes b (2).avi, and the second a.avi
    // row becomes a (2).avi, since the first row wrote a.avi.
    for (const char* file : {"a.avi", "b.avi", "a.avi"}) {
        controller->AddConversionFile(Clips::path(file));
    }
    // The proposal is a (2).avi because a.avi exists in the clip folder, but the answer is a.avi
    // in the outputs folder.
    view.saveAnswer = outputs.filePath("a.avi");
    controller->toggleConversion(typedSettings(8), conversion::OutputMode::EachClip);
    ASSERT_TRUE(chtest::waitUntil([&] { return !controller->running(); }, 120000));
    EXPECT_TRUE(messages.messages.isEmpty()) << messages.details.join("|").toStdString();
    EXPECT_EQ(view.proposedNames, QStringList{"a (2).avi"});

    const struct {
        const char* name;
        double seconds;
    } made[] = {{"a.avi", 1}, {"b (2).avi", 2}, {"a (2).avi", 1}}; // the rows' Ends
    for (const auto& m : made) {
        EXPECT_NEAR(chtest::probeDurationSec(outputs.filePath(m.name)), m.seconds, 0.15) << m.name;
    }
    QFile kept(outputs.filePath("b.avi"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's own");
    // Three outputs plus the user's own b.avi.
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files).size(), 4);

    // One bar: its maximum is the whole run's length, and it never goes back.
    int last = 0;
    // Skips the first entry and follows only entries with maximum 4, which must never go back.
    for (std::size_t i = 1; i < view.progress.size(); ++i) {
        const auto [position, maximum] = view.progress[i];
        if (maximum == 4) {
            EXPECT_GE(position, last);
            last = position;
        }
    }
    EXPECT_GT(last, 0);
    EXPECT_EQ(view.progress.back(), std::make_pair(4, 4));
    // The status counts the files written.
    EXPECT_EQ(view.status, "Done. 3 files");
    // The chosen name is offered, which is the first clip's output.
    EXPECT_EQ(view.offered, outputs.filePath("a.avi"));
}

} // namespace
