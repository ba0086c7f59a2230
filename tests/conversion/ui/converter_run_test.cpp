// The page with the real controller and the real engine: conversions the way a
// user makes them (clips in the list, a format, the button, the save dialog)
// and the preview player.

#include "conversion/ui/converter_page.h"

#include "conversion_fakes.h"
#include "media_fixtures.h"
#include "test_clips.h"
#include "wait_until.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVideoSink>
#include <QVideoWidget>
#include <gtest/gtest.h>

using conversion::ConverterPage;

namespace {

// The four clips the tests use, each made once per run. Later assertions rely on these durations
// and sizes: a.avi is 1.2 s at 160x120, b.avi is 2.4 s at 176x144, long.avi is 8 s at 640x480, and
// short.avi lasts under half a second.
struct Clips : chtest::TestClips {
    static void make() {
        makeOnce({{"a.avi", 1.2, 160, 120, 25},
                  {"b.avi", 2.4, 176, 144, 25},
                  {"short.avi", 0.4},
                  {"long.avi", 8.0, 640, 480, 25}});
    }
};

// Each test gets a fresh controller and page wired to recording fakes, so the test can read back
// messages, help topics and opened URLs. Converted files land in a temporary folder that is
// removed when the test ends.
class ConverterRun : public testing::Test {
protected:
    void SetUp() override {
        Clips::make();
        controller.setFolderSource([this] {
            return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                                 out.path(), Clips::dir().path() + "/"};
        });
        // The page is activated only after the folder source is in place.
        controller.pageActivated();
    }
    // Waits up to 30 s for the controller's background jobs to drain. Because the ASSERT sits in a
    // helper, a timeout ends only this helper, not the test that called it.
    void settle() {
        ASSERT_TRUE(chtest::waitUntil([&] { return controller.pendingJobs() == 0; }, 30000));
    }
    // Loads a file into the preview as a click on its new row does.
    void load(const char* name) {
        // The new row is appended, and ListView1Click then acts on it. settle() waits for the
        // clip's facts and picture to be loaded before the test reads them.
        controller.AddConversionFile(Clips::path(name));
        page.ListView1Click();
        settle();
    }
    // Answers the next save dialog with the file name, as a user would type it.
    void answerSaveDialog(const QString& fileName) {
        // The save dialog is modal, so the click that opens it does not return until the dialog
        // closes. A timer on the page therefore polls every 20 ms for the active modal
        // QFileDialog. Call this before the click. If no dialog ever opens, the timer keeps
        // polling and answers whichever dialog opens next.
        auto* poll = new QTimer(&page);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, fileName] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            // These are recorded before answering, so the test can check the filter offered, the
            // starting folder, the status shown while the dialog was open, and the proposed name.
            seenFilters = dialog->nameFilters();
            seenFolder = dialog->directory().absolutePath();
            seenStatus = page.Label2->text();
            if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                seenProposal = typed->text();
            }
            poll->stop(); // deleted later: a nested loop may hold it a while
            // The name goes in both ways. Without the line-edit text, the name field could still
            // hold the dialog's own proposal when accept runs.
            dialog->selectFile(fileName);
            // As typed: the name field wins over a selection in the file list.
            if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                typed->setText(fileName);
            }
            // Calls the dialog's accept slot by name, as pressing Save would, and closes the modal
            // loop that the click is waiting in.
            QMetaObject::invokeMethod(dialog, "accept");
            poll->deleteLater();
        });
        poll->start(20);
    }

    // The output folder for every run. Tests count its files, so anything a run leaves behind
    // shows up there.
    QTemporaryDir out;
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    chtest::RecordingOpener opener;
    // Declaration order is construction order: the fakes come before the controller that holds
    // references to them, and the controller comes before the page built on it. The third service
    // is passed as null.
    conversion::ConversionController controller{
        conversion::ConversionServices{messages, help, nullptr, &opener}};
    // The page takes the controller by reference, so it must be declared after it.
    ConverterPage page{controller};
    // Filled by the answerSaveDialog poll and overwritten by each dialog it answers.
    QStringList seenFilters;
    QString seenFolder;
    QString seenProposal; // the name the save dialog offered
    QString seenStatus;   // the status while it was open
};

// Each legacy format runs through the page with the two clips joined. The test checks the dialog's
// filter and folder, the output's codec and length, the progress reports, the Cancel button during
// the run, and the page's state after "Done.".
TEST_F(ConverterRun, RealConversionsShowProgressAndDone) {
    struct Case {
        const char* format;
        const char* fileName; // typed without its extension
        const char* filter;
        // Passed to the probe as the stream selector, so the codec is read from the picture or the
        // sound stream.
        const char* stream; // "v" or "a"
        const char* codec;
        const char* extension;
    };
    const Case cases[] = {
        {"AVI", "clip", "Avi File (*.avi)", "v", "mjpeg", "avi"},
        {"DVD_PAL", "disc", "Mpeg File (*.mpg)", "v", "mpeg2video", "mpg"},
        {"iPod", "player", "iPod File (*.mp4)", "v", "h264", "mp4"},
        {"MP3", "song", "Mp3 (*.mp3)", "a", "mp3", "mp3"},
    };
    // Row Ends are whole seconds, 1 for a.avi and 2 for b.avi, so every output here should last
    // about 3 s.
    controller.AddConversionFile(Clips::path("a.avi"));
    controller.AddConversionFile(Clips::path("b.avi"));
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The format is chosen by its visible text, so a renamed entry leaves the previous format
        // selected without an error.
        page.ComboBox1->setCurrentText(c.format);
        int reports = 0;
        bool cancelShown = false;
        // Each OnProcessing report checks that the convert button has become "Cancel conversion"
        // and that mxTPButton12 is disabled. cancelShown keeps the result of the last report.
        auto watch =
            QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, &page, [&] {
                ++reports;
                cancelShown = page.mxImageButton3->accessibleName() == "Cancel conversion" &&
                              !page.mxTPButton12->isEnabled();
            });
        page.Label2->setText("-"); // the last case's "Done."
        answerSaveDialog(c.fileName);
        page.mxImageButton3->click();
        // The failure message adds the status text and any details the fake received, so a stuck
        // run shows why.
        ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
            << page.Label2->text().toStdString() << " "
            << messages.details.join("; ").toStdString();
        // Disconnected so the lambda, which captures this iteration's locals, cannot run after
        // they go out of scope.
        QObject::disconnect(watch);

        EXPECT_EQ(seenFilters, QStringList{c.filter});
        // seenStatus was captured while the dialog was still open. It must not already say the
        // conversion began.
        EXPECT_NE(seenStatus, "Converting video...") << "not before a name is chosen";
        // Compared as absolute paths, because QTemporaryDir::path() and the dialog's directory can
        // differ in form.
        EXPECT_EQ(seenFolder, QDir(out.path()).absolutePath());
        const QString file = out.filePath(QString(c.fileName) + "." + c.extension);
        EXPECT_EQ(chtest::probeStream(file, c.stream, "codec_name"), c.codec);
        // The rows' Ends are whole seconds: 1.2 s and 2.4 s give 1 and 2.
        EXPECT_NEAR(chtest::probeDurationSec(file), 3.0, 0.15)
            << QDir(out.path()).entryList().join(", ").toStdString();
        EXPECT_GT(reports, 0);
        EXPECT_TRUE(cancelShown);
        // Done leaves the bar full, and the file on offer.
        EXPECT_EQ(page.ProgressBar2->value(), 3);
        EXPECT_EQ(page.ProgressBar2->maximum(), 3);
        // The dialog proposes the first row's base name with the chosen format's extension, for
        // example "a.mp4" for iPod.
        EXPECT_EQ(seenProposal, "a." + QString(c.extension)) << "the first clip's name";
        EXPECT_FALSE(page.OpenOutputButton->isHidden());
        EXPECT_FALSE(page.ShowOutputButton->isHidden());
        EXPECT_EQ(page.mxImageButton3->accessibleName(), "Convert");
        EXPECT_TRUE(page.mxTPButton12->isEnabled());
        EXPECT_FALSE(controller.converting());
        EXPECT_TRUE(messages.messages.isEmpty());
    }
}

// Today's outputs as a user makes them: two rows, a format, the button and the
// save dialog; the file read back with ffprobe.
TEST_F(ConverterRun, TodaysOutputsThroughThePage) {
    // The same pattern for the newer formats, with the container and the stream sizes also read
    // back.
    struct Case {
        const char* format;
        const char* fileName;
        const char* filter;
        const char* extension;
        const char* container;
        const char* video; // "" = no picture
        const char* audio;
        int widthPx, heightPx;
    };
    // The format names the probe is expected to report for MP4-family and Matroska/WebM files.
    const char* mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
    const char* mkv = "matroska,webm";
    const Case cases[] = {
        {"MP4 (H.264)", "web", "MP4 Video (*.mp4)", "mp4", mp4, "h264", "aac", 320, 240},
        {"MP4 (H.265)", "small", "MP4 Video (*.mp4)", "mp4", mp4, "hevc", "aac", 320, 240},
        {"WebM (VP9)", "page", "WebM Video (*.webm)", "webm", mkv, "vp9", "opus", 320, 240},
        {"AV1 (MP4)", "newest", "MP4 Video (*.mp4)", "mp4", mp4, "av1", "opus", 320, 240},
        // The clips' own streams, as they are.
        {"Keep the original streams (MKV)", "kept", "Matroska Video (*.mkv)", "mkv", mkv, "mpeg4",
         "pcm_s16le", 160, 120},
        {"M4A (AAC sound)", "tune", "M4A Audio (*.m4a)", "m4a", mp4, "", "aac", 0, 0},
        {"Opus (sound)", "voice", "Opus Audio (*.opus)", "opus", "ogg", "", "opus", 0, 0},
        {"FLAC (sound)", "master", "FLAC Audio (*.flac)", "flac", "flac", "", "flac", 0, 0},
    };
    // The same clip twice: two rows, each with End 1, so each output should last about 2 s.
    controller.AddConversionFile(Clips::path("a.avi"));
    controller.AddConversionFile(Clips::path("a.avi"));
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        page.ComboBox1->setCurrentText(c.format);
        // setCurrentText leaves the old selection when no entry matches this text, so this stops a
        // case from silently testing the previous format.
        ASSERT_EQ(page.ComboBox1->currentText(), c.format);
        page.Label2->setText("-");
        answerSaveDialog(c.fileName);
        page.mxImageButton3->click();
        ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
            << page.Label2->text().toStdString() << " "
            << messages.details.join("; ").toStdString();
        EXPECT_EQ(seenFilters, QStringList{c.filter});
        const QString file = out.filePath(QString(c.fileName) + "." + c.extension);
        EXPECT_EQ(chtest::probeFormatName(file), c.container);
        const QMap<QString, QString> video = chtest::probeStreamInfo(file, "v");
        EXPECT_EQ(video.value("codec_name"), c.video);
        // Picture size is checked only for formats that write video; for the sound-only cases, the
        // expected codec is the empty string.
        if (*c.video != '\0') {
            EXPECT_EQ(video.value("width").toInt(), c.widthPx);
            EXPECT_EQ(video.value("height").toInt(), c.heightPx);
        }
        EXPECT_EQ(chtest::probeStream(file, "a", "codec_name"), c.audio);
        // Each row's End is the whole second: 1.2 s gives 1.
        EXPECT_NEAR(chtest::probeDurationSec(file), 2.0, 0.15);
        EXPECT_TRUE(messages.messages.isEmpty());
    }

    // A stream MP4 cannot hold without re-encoding is named, with the container that can.
    page.ComboBox1->setCurrentText("Keep the original streams (MP4)");
    answerSaveDialog("refused");
    page.mxImageButton3->click();
    // This run fails, so the wait is for the message rather than for "Done.".
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 60000));
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_EQ(page.Label2->text(),
              "Fail to save file: The sound stream of a.avi (pcm_s16le) cannot go into MP4 "
              "without re-encoding; choose \"Keep the original streams (MKV)\" instead");
    // The refused run must not leave a file under the typed name.
    EXPECT_FALSE(QFile::exists(out.filePath("refused.mp4")));
    // Only the eight outputs from the loop remain, hidden files included. The refused run left
    // nothing, not even a partial file.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), std::size(cases));
}

// "Same as the source" takes the first row's picture size and rate.
TEST_F(ConverterRun, SameAsTheSourceTakesTheFirstClipsPicture) {
    // b.avi goes first so the output must take its 176x144. Taking the second row would give
    // 160x120 instead.
    controller.AddConversionFile(Clips::path("b.avi")); // 176x144
    controller.AddConversionFile(Clips::path("a.avi")); // 160x120
    settle();
    // Shown so that the focus and the key press reach the check box the way a user's would.
    page.show();
    page.ComboBox1->setCurrentText("MP4 (H.264)");
    page.chksameassource->setFocus();
    // Space toggles a focused check box; the ASSERT confirms that it took effect.
    QTest::keyClick(page.chksameassource, Qt::Key_Space);
    ASSERT_TRUE(page.chksameassource->isChecked());
    // With "Same as the source" checked, the size and rate fields are disabled.
    EXPECT_FALSE(page.txtWidth->isEnabled());
    EXPECT_FALSE(page.txtFrameRate->isEnabled());
    answerSaveDialog("same");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
        << page.Label2->text().toStdString();
    const QMap<QString, QString> video = chtest::probeStreamInfo(out.filePath("same.mp4"), "v");
    EXPECT_EQ(video.value("width"), "176");
    EXPECT_EQ(video.value("height"), "144");
    EXPECT_EQ(video.value("r_frame_rate"), "25/1");
}

// Today's video outputs read the bit rate only when the quality is chosen by it.
TEST_F(ConverterRun, TheVideoBitRateCountsOnlyForAQualityByBitRate) {
    // Shown because isVisible(), used below, is false for any widget in a window that is not
    // shown.
    page.show();
    page.ComboBox1->setCurrentText("WebM (VP9)");
    page.cboquality->setFocus();
    EXPECT_EQ(page.cboquality->currentText(), "Medium");
    // In "Medium" the bit-rate field is disabled, but the value typed into it stays.
    EXPECT_FALSE(page.txtvideobitrate->isEnabled());
    EXPECT_EQ(page.txtvideobitrate->text(), "2500"); // the user's value waits there
    // Two steps down from "Medium" should reach "Bit rate"; the ASSERT catches a change in the
    // combo's order.
    QTest::keyClick(page.cboquality, Qt::Key_Down);
    QTest::keyClick(page.cboquality, Qt::Key_Down);
    ASSERT_EQ(page.cboquality->currentText(), "Bit rate");
    EXPECT_TRUE(page.txtvideobitrate->isEnabled());
    EXPECT_TRUE(page.txtaudiobitrate->isEnabled());
    // The sound-only panel has its own bit rate; FLAC has none.
    page.ComboBox1->setCurrentText("Opus (sound)");
    // Switching to a sound-only format shows txtsoundbitrate and disables the picture fields.
    EXPECT_TRUE(page.txtsoundbitrate->isVisible());
    EXPECT_FALSE(page.txtWidth->isEnabled());
    page.ComboBox1->setCurrentText("FLAC (sound)");
    EXPECT_FALSE(page.txtsoundbitrate->isVisible());
}

// "Each clip to its own file": one file per row, named after it beside the
// chosen one; the finished run offers the first and its folder.
TEST_F(ConverterRun, EachClipToItsOwnFileAndTheFinishedRunsOffer) {
    controller.AddConversionFile(Clips::path("a.avi"));
    controller.AddConversionFile(Clips::path("b.avi"));
    settle();
    // Joining is the default, and before any run the open-output button is hidden.
    EXPECT_TRUE(page.JoinIntoOneButton->isChecked()) << "joining is the default";
    EXPECT_TRUE(page.OpenOutputButton->isHidden());
    page.ComboBox1->setCurrentText("WAV");
    // A real mouse click on the radio button, so the page reacts as it would to a user choosing
    // it.
    QTest::mouseClick(page.EachClipButton, Qt::LeftButton);
    ASSERT_TRUE(page.EachClipButton->isChecked());
    answerSaveDialog("first");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text().startsWith("Done."); }, 120000))
        << page.Label2->text().toStdString();
    // With one file per row, the status gives the count.
    EXPECT_EQ(page.Label2->text(), "Done. 2 files");
    // The first row's file takes the typed name. Every later file is named after its clip in the
    // same folder: b.avi gives b.wav, 2 s long.
    EXPECT_NEAR(chtest::probeDurationSec(out.filePath("first.wav")), 1.0, 0.05);
    EXPECT_NEAR(chtest::probeDurationSec(out.filePath("b.wav")), 2.0, 0.05);
    EXPECT_EQ(page.ProgressBar2->value(), page.ProgressBar2->maximum());
    // The bar still counts the whole timeline: 1 s plus 2 s gives 3.
    EXPECT_EQ(page.ProgressBar2->maximum(), 3);

    QTest::mouseClick(page.OpenOutputButton, Qt::LeftButton);
    QTest::mouseClick(page.ShowOutputButton, Qt::LeftButton);
    // The opener fake records URLs in call order: the first output file for Open, then the output
    // folder for Show.
    EXPECT_EQ(opener.opened,
              QStringList({QUrl::fromLocalFile(out.filePath("first.wav")).toString(),
                           QUrl::fromLocalFile(QDir(out.path()).absolutePath()).toString()}));
}

TEST_F(ConverterRun, CancelLeavesNoFile) {
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    page.ComboBox1->setCurrentText("iPod");
    bool pressed = false;
    // At the first processing report the button reads "Cancel conversion", so clicking it cancels.
    // The pressed flag makes sure later reports do not click it again.
    QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, &page, [&] {
        if (!pressed) {
            pressed = true;
            page.mxImageButton3->click(); // now "Cancel conversion"
        }
    });
    answerSaveDialog("stopped");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Cancelled."; }, 120000))
        << page.Label2->text().toStdString();
    EXPECT_TRUE(pressed);
    // Nothing remains in the output folder, hidden files included, so cancelling also removes a
    // partly written file.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(messages.messages.isEmpty());
    EXPECT_EQ(page.mxImageButton3->accessibleName(), "Convert");
    // running() must be false once the status says "Cancelled.".
    EXPECT_FALSE(controller.running());
}

TEST_F(ConverterRun, AnUnreadableClipIsNamedWhenTheRunEnds) {
    // A file with an .avi name but text inside, written into the output folder, so that it sits in
    // the list beside a real clip.
    QFile text(out.filePath("notes.avi"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no picture here");
    text.close();
    controller.AddConversionFile(Clips::path("a.avi"));
    controller.AddConversionFile(out.filePath("notes.avi"));
    settle();
    page.ComboBox1->setCurrentText("WAV");
    answerSaveDialog("sound");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text().startsWith("Done."); }, 60000));
    // The run still finishes from the readable row, and the status names the file it left out.
    EXPECT_EQ(page.Label2->text(), "Done. Left out, unreadable or too short: notes.avi");
    EXPECT_NEAR(chtest::probeDurationSec(out.filePath("sound.wav")), 1.0, 0.05); // End "1"
}

TEST_F(ConverterRun, PlayRunsToTheEndAndStopsThere) {
    load("a.avi");
    // Slider units are whole seconds, so the 1.2 s clip gives a maximum of 1.
    ASSERT_EQ(page.TrackBar2->maximum(), 1);
    page.mxTPButton13->click();
    // Play is confirmed by the button changing to "Stop"; the wait uses waitUntil's default
    // timeout.
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Stop"; }));
    EXPECT_TRUE(controller.engine().isPlaying());
    // Play must end by itself within 15 s, with the button back to "Play".
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }, 15000));
    // The picture is back at the start, ready to play again: so is the slider.
    EXPECT_EQ(page.TrackBar2->value(), 0);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 0.0);
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
    EXPECT_FALSE(controller.engine().isPlaying());
}

TEST_F(ConverterRun, TheButtonStopsPlay) {
    load("long.avi");
    page.mxTPButton13->click();
    // The second click comes only once the engine reports that it is playing, so it stops play
    // rather than racing the start.
    ASSERT_TRUE(chtest::waitUntil([&] { return controller.engine().isPlaying(); }));
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }));
    EXPECT_FALSE(controller.engine().isPlaying());
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
}

TEST_F(ConverterRun, TheSliderSeeksThePreview) {
    load("long.avi");
    // Moving the slider seeks at once; the position is read with no wait.
    page.TrackBar2->setValue(5);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 5.0);
    // One page step back, from 5 to 3, means the slider's page step is 2 seconds.
    page.TrackBar2->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 3.0);
}

// The user marks a part with the slider's keys, I and O; the marks show on the
// slider and in the list, an end before the start is refused, and a join
// takes each row's part.
TEST_F(ConverterRun, KeysIAndOMarkThePartThatTheRunTakes) {
    // A real window with a realistic size, so rows have visible rectangles to click and the slider
    // can be grabbed as drawn.
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    controller.AddConversionFile(Clips::path("long.avi"));
    controller.AddConversionFile(Clips::path("b.avi"));
    settle();
    QTreeWidget* list = page.ListView1;
    // A mouse click in the centre of the first row, which the test expects to load long.avi into
    // the preview.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)).center());
    settle();
    ASSERT_EQ(controller.loadedClipPath(), Clips::path("long.avi"));
    QSlider* slider = page.TrackBar2;
    slider->setFocus();
    // Key clicks go to the focused widget, so the test waits until the slider really holds focus.
    ASSERT_TRUE(chtest::waitUntil([&] { return slider->hasFocus(); }));
    auto keys = [&](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(slider, key);
        }
    };
    // A press on a shortcut clicks its button a moment later.
    auto mark = [&](Qt::Key key) {
        // Column 3 holds the row's marked part. A change in it shows the shortcut's button has
        // acted.
        const QString before = list->topLevelItem(0)->text(3);
        QTest::keyClick(slider, key);
        return chtest::waitUntil([&] { return list->topLevelItem(0)->text(3) != before; }, 5000);
    };
    // Each Right press moves one second: 0 to 2 for the start, then 2 to 5 for the end.
    keys(Qt::Key_Right, 2);
    ASSERT_TRUE(mark(Qt::Key_I));
    keys(Qt::Key_Right, 3);
    ASSERT_TRUE(mark(Qt::Key_O));
    QTreeWidgetItem* row = list->topLevelItem(0);
    // Columns 1 and 2 hold the start and end in seconds, and column 3 holds the range as m:ss.
    EXPECT_EQ(row->text(1) + " " + row->text(2) + " " + row->text(3), "2 5 0:02-0:05");
    EXPECT_EQ(slider->accessibleDescription(), "Marks: start at 0:02, end at 0:05");
    // Drawn on the groove: the start's green tick before the end's red one.
    const QImage drawn = slider->grab().toImage();
    int greenX = -1, redX = -1;
    for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, drawn.height() / 2);
        if (c == QColor(0, 160, 0) && greenX < 0) {
            greenX = x;
        }
        if (c == QColor(200, 0, 0) && redX < 0) {
            redX = x;
        }
    }
    EXPECT_GE(greenX, 0);
    EXPECT_GT(redX, greenX);

    // Four steps left from 5 lands on 1, before the start at 2, so O must be refused.
    keys(Qt::Key_Left, 4); // 0:01, before the start
    QTest::keyClick(slider, Qt::Key_O);
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages.messages, QStringList{"The end must come after the start (0:02)"});
    // The refused end leaves the earlier range in place.
    EXPECT_EQ(row->text(3), "0:02-0:05");
    // Cleared so a later wait on messages is not met by this one.
    messages.messages.clear();

    // Joined with the whole of b.avi (2.4 s, its row's End 2): 3 s + 2 s.
    page.ComboBox1->setCurrentText("MP4 (H.264)");
    answerSaveDialog("part");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
        << page.Label2->text().toStdString();
    // The row's part, 3 s, plus all of b.avi's row, 2 s, gives 5 s.
    EXPECT_NEAR(chtest::probeDurationSec(out.filePath("part.mp4")), 5.0, 0.1);

    page.ClearMarksButton->click();
    // With the marks cleared, the range covers the whole clip again: 0:00 to 0:08.
    EXPECT_EQ(row->text(3), "0:00-0:08");
    EXPECT_EQ(slider->accessibleDescription(), "No start or end marked");
}

// "Fit in" through the page: the file is at most the size typed (a fraction of
// a MB allowed); a size too small is refused with the smallest that works, and
// text that is no size stops the run before the dialog.
TEST_F(ConverterRun, FitInMakesTheFileAtMostTheSizeTyped) {
    controller.AddConversionFile(Clips::path("long.avi")); // 8 s, 640x480
    settle();
    page.ComboBox1->setCurrentText("MP4 (H.264)");
    // The size is typed in MB. The byte bounds below read 0.4 MB as 400000 bytes, and allow the
    // file to fall up to 12000 bytes short.
    page.txtfitsize->setText("0.4");
    answerSaveDialog("fitted");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 180000))
        << page.Label2->text().toStdString() << " " << messages.details.join("; ").toStdString();
    const qint64 bytes = QFileInfo(out.filePath("fitted.mp4")).size();
    EXPECT_LE(bytes, 400000);
    EXPECT_GE(bytes, 388000);

    page.txtfitsize->setText("0.05");
    // 0.05 MB is below the smallest size that works for 8 s, so the run fails and names 0.2 MB.
    answerSaveDialog("tiny");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 60000));
    EXPECT_EQ(page.Label2->text(), "Fail to save file: The file cannot fit in 0.05 MB: the "
                                   "smallest size that works for this length is 0.2 MB");
    EXPECT_FALSE(QFile::exists(out.filePath("tiny.mp4")));
    messages.messages.clear();

    // No dialog is answered here, because text that is no number stops the run before the save
    // dialog opens. The complaint arrives in errors, not in messages.
    page.txtfitsize->setText("small");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.errors.isEmpty(); }, 5000));
    EXPECT_EQ(messages.errors, QStringList{"Fit in: 'small' is not a size in MB"});
}

TEST_F(ConverterRun, AClipOfUnderHalfASecondEndsAtTheFirstReport) {
    load("short.avi");
    // 0.4 s rounds to a slider maximum of 0.
    EXPECT_EQ(page.TrackBar2->maximum(), 0);
    page.mxTPButton13->click();
    // Even with nothing to step through, play must start and then end by itself within 5 s.
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Stop"; }));
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }, 5000));
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
}

// The previewed clip deleted from the list takes its picture, facts and time
// with it; Play then asks for a file.
TEST_F(ConverterRun, DeletingThePreviewedRowClearsThePreview) {
    load("a.avi");
    QVideoSink* sink = page.VideoEdit1->videoSink();
    // The video widget's sink holds a valid frame once the clip's picture has been shown.
    ASSERT_TRUE(chtest::waitUntil([&] { return sink->videoFrame().isValid(); }));
    EXPECT_EQ(page.PreviewTime->text(), "0:00 / 0:01");
    page.mxTPButton12->click(); // the loaded row is the selected one
    settle();
    ASSERT_EQ(page.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(page.JamPathLabel1->text(), "");
    EXPECT_EQ(page.PreviewTime->text(), "");
    EXPECT_EQ(page.Label4->text(), "-");
    // After the delete, the sink's frame becomes invalid, so the old picture is gone.
    EXPECT_TRUE(chtest::waitUntil([&] { return !sink->videoFrame().isValid(); }));
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }));
    // With no row to preview, Play gives this message and does not start the engine.
    EXPECT_EQ(messages.messages, QStringList{"Please select video/image file first"});
    EXPECT_FALSE(controller.engine().isPlaying());
}

// The user's keys move the selection and the preview with it, as a click does;
// a finished download selects its new row and leaves the preview.
TEST_F(ConverterRun, TheArrowKeysChangeThePreviewAsAClickDoes) {
    for (const char* name : {"a.avi", "b.avi", "long.avi"}) {
        controller.AddConversionFile(Clips::path(name));
    }
    settle();
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTreeWidget* list = page.ListView1;
    const QRect first = list->visualItemRect(list->topLevelItem(0));
    // The first row is loaded by a real click before any key is pressed, so each key's effect
    // starts from a known row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    settle();
    // On failure, the message gives the shown path, the current row's index and the row
    // rectangle's top, to tell a missed click from a slow load.
    ASSERT_EQ(page.JamPathLabel1->text(), Clips::path("a.avi"))
        << page.JamPathLabel1->text().toStdString() << " current "
        << list->indexOfTopLevelItem(list->currentItem()) << " rect " << first.y();

    struct Step {
        Qt::Key key;
        const char* shown;
        const char* time;
    };
    // Down, End, Up and Home walk the three rows. Each step must show the row's path and time and
    // load that clip into the controller.
    const Step steps[] = {{Qt::Key_Down, "b.avi", "0:00 / 0:02"},
                          {Qt::Key_End, "long.avi", "0:00 / 0:08"},
                          {Qt::Key_Up, "b.avi", "0:00 / 0:02"},
                          {Qt::Key_Home, "a.avi", "0:00 / 0:01"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        QTest::keyClick(list, step.key);
        // Each key is followed by settle(), because the load it triggers finishes on the
        // controller's jobs.
        settle();
        EXPECT_EQ(page.JamPathLabel1->text(), Clips::path(step.shown));
        EXPECT_EQ(page.PreviewTime->text(), step.time);
        EXPECT_EQ(controller.loadedClipPath(), Clips::path(step.shown));
    }
    // A fourth row, added after the list already has rows, becomes the current item. The preview
    // stays on a.avi.
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    EXPECT_EQ(list->currentItem(), list->topLevelItem(3));
    EXPECT_EQ(page.JamPathLabel1->text(), Clips::path("a.avi"));
}

TEST_F(ConverterRun, ANewlyLoadedClipPutsTheSliderWhereItsPictureIs) {
    struct Step {
        const char* clip;
        int sliderBefore; // where the user left the slider on the previous clip
        int maximum;
    };
    // Longer, then shorter: the old position fits the new range or would be pulled down.
    const Step steps[] = {{"long.avi", 0, 8}, {"b.avi", 6, 2}, {"long.avi", 2, 8}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.clip);
        page.TrackBar2->setValue(step.sliderBefore);
        load(step.clip);
        EXPECT_EQ(page.TrackBar2->maximum(), step.maximum);
        EXPECT_EQ(page.TrackBar2->value(), 0);
        EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 0.0);
    }
}

TEST_F(ConverterRun, AClickOnTheSlidersTrackGoesToThatPlace) {
    page.resize(1100, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    load("long.avi");
    QSlider* slider = page.TrackBar2;
    ASSERT_EQ(slider->maximum(), 8);
    // The option is filled as the slider would fill it, so the style reports the groove rectangle
    // used for drawing and hit-testing.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderGroove, slider);
    // Three quarters along the track, far from the handle at 0.
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(groove.left() + groove.width() * 3 / 4, groove.center().y()));
    // Three quarters of a 0 to 8 range is 6. The groove's ends and the handle's width make the
    // mapping approximate, hence the tolerance of 1.
    EXPECT_NEAR(slider->value(), 6, 1);
    // The preview seeks to exactly the slider's new value.
    EXPECT_NEAR(controller.engine().previewPositionSec(), slider->value(), 1e-9);
}

TEST_F(ConverterRun, PlayWithNothingToShowOrHearSaysWhy) {
    QFile text(out.filePath("notes.avi"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no picture here");
    text.close();
    const QString tone = out.filePath("tone.wav");
    // A 2 s, 440 Hz tone made by ffmpeg: a file with sound and no picture.
    ASSERT_TRUE(chtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", tone}));
    controller.engine().setPreviewSound(false); // as on a machine without a sound device

    struct Case {
        QString file;
        const char* said;
    };
    const Case cases[] = {
        {out.filePath("notes.avi"),
         "Nothing to play: no picture or sound could be read from notes.avi"},
        {tone, "Nothing to play: tone.wav holds only sound, and no sound device was found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        messages.messages.clear();
        controller.AddConversionFile(c.file);
        // The new row is loaded as a click would load it. Between cases the rows stay, so each
        // case's file is added beside the last one.
        page.ListView1Click();
        settle();
        page.mxTPButton13->click();
        // Play must refuse with a message that names the file and says why, and leave the button
        // at "Play".
        ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 5000));
        EXPECT_EQ(messages.messages, QStringList{c.said});
        EXPECT_EQ(page.mxTPButton13->text(), "Play");
        EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
    }
}

// Seeks as a user makes them (the slider moved while stopped), each followed
// by play: the position reported starts where the seek went, never goes back,
// and never runs ahead of the time played.
TEST_F(ConverterRun, SeekThenPlayFollowsTheClock) {
    load("long.avi");
    // The seek targets are out of order, so seeking back and seeking forward both get checked.
    const int seeks[] = {5, 0, 3, 7, 1, 6, 2, 4};
    for (const int seekSec : seeks) {
        SCOPED_TRACE(seekSec);
        page.TrackBar2->setValue(seekSec);
        ASSERT_DOUBLE_EQ(controller.engine().previewPositionSec(), seekSec);
        std::vector<double> reports;
        // Collects every position that play reports until it is stopped.
        auto watch = QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnPlaying, &page,
                                      [&](double sec) { reports.push_back(sec); });
        // Started only once the engine plays, so playedSec measures time actually played.
        QElapsedTimer played;
        page.mxTPButton13->click();
        ASSERT_TRUE(chtest::waitUntil([&] { return controller.engine().isPlaying(); }));
        played.start();
        QTest::qWait(700);
        const double playedSec = played.elapsed() / 1000.0;
        // Stopped only if play has not already ended by itself.
        if (page.mxTPButton13->text() == "Stop") {
            page.mxTPButton13->click();
        }
        ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }));
        QObject::disconnect(watch);
        ASSERT_FALSE(reports.empty());
        // The first report must be at or after the seek, allowing for rounding.
        EXPECT_GE(reports.front(), seekSec - 1e-6);
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GE(reports[i], reports[i - 1]) << "report " << i;
        }
        // Ahead of time only at the timeline's end report.
        const double last = reports.back();
        if (last < 8.0 - 1e-6) {
            // A report may run at most 0.25 s ahead of the seek plus the time played.
            EXPECT_LE(last, seekSec + playedSec + 0.25);
        }
    }
}

TEST_F(ConverterRun, TheStatusSaysWhatHappenedWhenARunFails) {
    // No rows: the timeline is empty.
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }));
    EXPECT_EQ(messages.messages, QStringList{"Timeline empty,cannot process"});
    EXPECT_EQ(page.Label2->text(), "Timeline empty,cannot process");

    // A WMV 9 profile file missing beside the program: the save cannot start.
    QTemporaryDir noProfiles;
    controller.setFolderSource([&] {
        return conversion::ConversionFolders{noProfiles.path() + "/", out.path(),
                                             Clips::dir().path() + "/"};
    });
    controller.AddConversionFile(Clips::path("a.avi"));
    settle();
    messages.messages.clear();
    page.ComboBox1->setCurrentText("WMV");
    page.chkusewmv9->setChecked(true);
    answerSaveDialog("profile");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return !messages.messages.isEmpty(); }, 30000));
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(page.Label2->text().startsWith("Fail to save file: "))
        << page.Label2->text().toStdString();
    // The failure leaves the controller not running.
    EXPECT_FALSE(controller.running());
}

TEST_F(ConverterRun, TheDefaultWmvOutputIsNotADialUpOne) {
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    // The output's size and channels are then checked against floors: at least 320x240 and two
    // channels.
    page.ComboBox1->setCurrentText("WMV"); // the WMV 8 list as filled, its first entry chosen
    answerSaveDialog("web");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
        << page.Label2->text().toStdString();
    const QString file = out.filePath("web.wmv");
    EXPECT_GE(chtest::probeStream(file, "v", "width").toInt(), 320);
    EXPECT_GE(chtest::probeStream(file, "v", "height").toInt(), 240);
    EXPECT_EQ(chtest::probeStream(file, "a", "channels"), "2");
}

TEST_F(ConverterRun, TheOpenDialogShowsEveryKindOfFileTheProgramReads) {
    QTemporaryDir downloads;
    // One short test clip per container. The .m4v file is forced into the mp4 container, and the
    // .webm file gets a VP8 picture.
    const struct {
        const char* name;
        QStringList codecs;
    } files[] = {
        {"clip.mp4", {"-c:v", "mpeg4"}},   {"clip.m4v", {"-c:v", "mpeg4", "-f", "mp4"}},
        {"clip.mov", {"-c:v", "mpeg4"}},   {"clip.mkv", {"-c:v", "mpeg4"}},
        {"clip.webm", {"-c:v", "libvpx"}}, {"clip.flv", {"-c:v", "flv"}},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(chtest::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25"}
                                      << f.codecs << downloads.filePath(f.name)))
            << f.name;
    }
    // The third folder becomes the one holding these files, and the open dialog is expected to
    // start there.
    controller.setFolderSource([&] {
        return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                             out.path(), downloads.path() + "/"};
    });
    QStringList listed;
    auto* poll = new QTimer(&page);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        poll->stop();
        seenFilters = dialog->nameFilters();
        // The first filter is selected, and the files it would let through are worked out from its
        // own pattern list.
        dialog->selectNameFilter(seenFilters.value(0));
        // What the dialog's "video" filter lets through in the folder.
        const QStringList patterns = seenFilters.value(0).section('(', 1).chopped(1).split(' ');
        // Sorted by name, so the comparison below does not depend on the folder's order.
        listed = QDir(downloads.path()).entryList(patterns, QDir::Files, QDir::Name);
        if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit")) {
            // Two quoted names in the name field select both files, as a typed multiple selection
            // does.
            typed->setText("\"clip.webm\" \"clip.mkv\"");
        }
        QMetaObject::invokeMethod(dialog, "accept");
        poll->deleteLater();
    });
    poll->start(20);
    // This button opens the open dialog that the poll above answers.
    page.mxTPButton11->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.ListView1->topLevelItemCount() == 2; }, 15000));
    settle();
    ASSERT_EQ(seenFilters.size(), 2);
    EXPECT_TRUE(seenFilters[0].startsWith("video (")) << seenFilters[0].toStdString();
    EXPECT_EQ(seenFilters[1], "all (*)");
    EXPECT_EQ(listed, QStringList({"clip.flv", "clip.m4v", "clip.mkv", "clip.mov", "clip.mp4",
                                   "clip.webm"}));
    for (const auto& row : controller.rows()) {
        // Each 1 s clip gets an End of "1".
        EXPECT_EQ(row.end, "1") << row.path.toStdString();
    }
}

TEST_F(ConverterRun, LabelsThatChangeCarryTheirTextInTheirNames) {
    // Reads the name that screen readers get. A widget with no accessible interface yields
    // "(none)", so the comparison fails visibly.
    auto name = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        return iface != nullptr ? iface->text(QAccessible::Name) : QString("(none)");
    };
    load("b.avi");
    EXPECT_EQ(name(page.JamPathLabel1), "Previewed file: " + Clips::path("b.avi"));
    EXPECT_EQ(name(page.Label4), "Duration: 0 min 2 sec");
    EXPECT_EQ(name(page.Label43), "Width: 176");
    EXPECT_EQ(name(page.Label44), "Height: 144");
    EXPECT_EQ(name(page.Label45), "FPS: 25");

    page.ComboBox1->setCurrentText("WAV");
    answerSaveDialog("named");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 60000));
    EXPECT_EQ(name(page.Label2), "Conversion status: Done.");
    // After the run, the bar's name gives the seconds done out of the total; b.avi's row is 2 s.
    EXPECT_EQ(name(page.ProgressBar2), "Conversion progress: 2 of 2 s");
}

// Sources with damaged parts still convert; the status names them.
TEST_F(ConverterRun, DamagedSourcesAreNamedWhenTheRunEnds) {
    QTemporaryDir damaged;
    const QString whole = damaged.filePath("whole.avi");
    // A 4 s clip made for this test. Both damaged copies are derived from its bytes.
    ASSERT_TRUE(chtest::makeClip(whole, 4.0, 320, 240, 25));
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    source.close();
    // The noise is written from the middle for 48 KB, so the file must exceed about 98 KB for it
    // to fit inside. 200000 leaves room to spare.
    ASSERT_GT(bytes.size(), 200000);

    // Cut off after 60 %.
    QFile cut(damaged.filePath("cut.avi"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The first 60 % of the bytes, so the file ends mid-stream.
    cut.write(bytes.left(bytes.size() * 6 / 10));
    cut.close();
    // 48 KB of noise over the middle.
    QByteArray noisy = bytes;
    // A linear congruential sequence with a fixed seed, so the same noise is written on every run.
    // Each byte is the state's top 8 bits.
    quint32 lcg = 12345;
    for (int i = 0; i < 48 * 1024; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        noisy[noisy.size() / 2 + i] = char(lcg >> 24);
    }
    QFile noise(damaged.filePath("noise.avi"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(noisy);
    noise.close();

    page.ComboBox1->setCurrentText("AVI");
    for (const char* name : {"cut.avi", "noise.avi"}) {
        SCOPED_TRACE(name);
        // Every row is removed before each case by selecting the first one and pressing the delete
        // button, so each run holds only the damaged clip.
        while (page.ListView1->topLevelItemCount() > 0) {
            page.ListView1->topLevelItem(0)->setSelected(true);
            page.mxTPButton12->click();
        }
        controller.AddConversionFile(damaged.filePath(name));
        settle();
        page.Label2->setText("-");
        // The output is named after its source, for example from-cut.avi.
        answerSaveDialog(QString("from-") + name);
        page.mxImageButton3->click();
        ASSERT_TRUE(
            chtest::waitUntil([&] { return page.Label2->text().startsWith("Done."); }, 120000))
            << page.Label2->text().toStdString() << " "
            << messages.details.join("; ").toStdString();
        // The run still reaches "Done.", and the status names the source with skipped damaged
        // parts.
        EXPECT_EQ(page.Label2->text(), QString("Done. Damaged parts skipped in: ") + name);
        EXPECT_GT(chtest::probeDurationSec(out.filePath(QString("from-") + name)), 1.0);
    }
}

// Fields a format does not read are disabled and show what it writes; the
// user's own values come back with a format that reads them.
TEST_F(ConverterRun, FieldsAFormatFixesAreDisabledAndShowItsValues) {
    page.show();
    page.ComboBox1->setFocus();
    // Moves through the formats with arrow keys, as a user would, until the index of the wanted
    // text is reached.
    auto choose = [&](const char* format) {
        const int index = page.ComboBox1->findText(format);
        while (page.ComboBox1->currentIndex() < index) {
            QTest::keyClick(page.ComboBox1, Qt::Key_Down);
        }
        while (page.ComboBox1->currentIndex() > index) {
            QTest::keyClick(page.ComboBox1, Qt::Key_Up);
        }
        ASSERT_EQ(page.ComboBox1->currentText(), format);
    };
    // selectAll then typing replaces the field's text the way a user's typing does.
    auto retype = [](QLineEdit* edit, const char* text) {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    // The user's own values are set under AVI, where the fields read them. Later cases check when
    // these values are hidden and when they come back.
    choose("AVI");
    retype(page.txtWidth, "640");
    retype(page.txtHeight, "360");
    retype(page.txtFrameRate, "15");
    retype(page.NxNumberEdit6, "192000");

    struct Field {
        QLineEdit* edit;
        const char* text;
        bool enabled;
    };
    struct Case {
        const char* format;
        std::vector<Field> fields;
    };
    // Fixed formats show their own values in disabled fields. MPEG 1 and AVI bring back the values
    // typed earlier. MP3 shows them in disabled fields.
    const Case cases[] = {
        {"iPod",
         {{page.txtWidth, "320", false},
          {page.txtHeight, "240", false},
          {page.txtFrameRate, "29.97", false}}},
        {"PSP",
         {{page.txtWidth, "320", false},
          {page.txtHeight, "240", false},
          {page.txtFrameRate, "29.97", false}}},
        {"Zune",
         {{page.txtWidth, "320", false},
          {page.txtHeight, "240", false},
          {page.txtFrameRate, "30", false}}},
        {"DVD_PAL",
         {{page.txtWidth, "720", false},
          {page.txtFrameRate, "25", false},
          {page.NxNumberEdit6, "448000", false},
          {page.NxNumberEdit5, "2", false},
          {page.NxNumberEdit3, "48000", false}}},
        {"MPEG 1",
         {{page.txtWidth, "640", true},
          {page.txtFrameRate, "15", true},
          {page.NxNumberEdit6, "192000", true}}},
        {"MP3",
         {{page.txtWidth, "640", false},
          {page.txtHeight, "360", false},
          {page.txtFrameRate, "15", false}}},
        {"AVI",
         {{page.txtWidth, "640", true},
          {page.txtHeight, "360", true},
          {page.txtFrameRate, "15", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        choose(c.format);
        settle(); // Zune's profile file is read on the pool
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.edit->objectName().toStdString());
            EXPECT_EQ(f.edit->text(), f.text);
            // A disabled field shows the format's fixed value; an enabled one shows the user's
            // value.
            EXPECT_EQ(f.edit->isEnabled(), f.enabled);
            if (!f.enabled) {
                QTest::keyClicks(f.edit, "9"); // a fixed field takes nothing
                EXPECT_EQ(f.edit->text(), f.text);
            }
        }
    }

    // 3GP with AMR sound writes 8000 Hz whatever the field says; AAC reads it.
    choose("3GP");
    page.NxComboBox1->setFocus();
    // One step down from the default sound codec gives "AMR", which fixes the rate at 8000 and
    // disables the field.
    QTest::keyClick(page.NxComboBox1, Qt::Key_Down); // "AMR"
    ASSERT_EQ(page.NxComboBox1->currentText(), "AMR");
    EXPECT_FALSE(page.NxNumberEdit1->isEnabled());
    EXPECT_EQ(page.NxNumberEdit1->text(), "8000");
    QTest::keyClick(page.NxComboBox1, Qt::Key_Up); // "AAC"
    EXPECT_TRUE(page.NxNumberEdit1->isEnabled());
    // Back on "AAC", the field is enabled and shows 22050 again.
    EXPECT_EQ(page.NxNumberEdit1->text(), "22050");

    // An iPod run writes what the fields showed.
    controller.AddConversionFile(Clips::path("a.avi"));
    settle();
    choose("iPod");
    answerSaveDialog("shown");
    page.mxImageButton3->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
        << page.Label2->text().toStdString();
    const QString file = out.filePath("shown.mp4");
    EXPECT_EQ(chtest::probeStream(file, "v", "width"), "320");
    // The file's rate, 30000/1001, is the 29.97 the iPod fields showed, and its width is their
    // 320.
    EXPECT_EQ(chtest::probeStream(file, "v", "avg_frame_rate"), "30000/1001");
}

} // namespace
