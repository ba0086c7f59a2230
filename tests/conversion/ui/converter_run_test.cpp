// The page with the real controller and the real engine: conversions the way a
// user makes them (clips in the list, a format, the button, the save dialog)
// and the preview player.

#include "conversion/ui/converter_page.h"

#include "conversion_fakes.h"
#include "media_fixtures.h"
#include "test_clips.h"
#include "wait_until.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using conversion::ConverterPage;

namespace {

struct Clips : chtest::TestClips {
    static void make() {
        makeOnce({{"a.avi", 1.2, 160, 120, 25},
                  {"b.avi", 2.4, 176, 144, 25},
                  {"short.avi", 0.4},
                  {"long.avi", 8.0, 640, 480, 25}});
    }
};

class ConverterRun : public testing::Test {
protected:
    void SetUp() override {
        Clips::make();
        controller.setFolderSource([this] {
            return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                                 out.path(), Clips::dir().path() + "/"};
        });
        controller.FormActivate();
    }
    void settle() {
        ASSERT_TRUE(chtest::waitUntil([&] { return controller.pendingJobs() == 0; }, 30000));
    }
    // Loads a file into the preview as a click on its new row does.
    void load(const char* name) {
        controller.AddConversionFile(Clips::path(name));
        page.ListView1Click();
        settle();
    }
    // Answers the next save dialog with the file name, as a user would type it.
    void answerSaveDialog(const QString& fileName) {
        auto* poll = new QTimer(&page);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, fileName] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            seenFilters = dialog->nameFilters();
            seenFolder = dialog->directory().absolutePath();
            poll->stop(); // deleted later: a nested loop may hold it a while
            dialog->selectFile(fileName);
            // As typed: the name field wins over a selection in the file list.
            if (auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                typed->setText(fileName);
            }
            QMetaObject::invokeMethod(dialog, "accept");
            poll->deleteLater();
        });
        poll->start(20);
    }

    QTemporaryDir out;
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    conversion::ConversionController controller{conversion::ConversionServices{messages, help}};
    ConverterPage page{controller};
    QStringList seenFilters;
    QString seenFolder;
};

TEST_F(ConverterRun, RealConversionsShowProgressAndDone) {
    struct Case {
        const char* format;
        const char* fileName; // typed without its extension
        const char* filter;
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
    controller.AddConversionFile(Clips::path("a.avi"));
    controller.AddConversionFile(Clips::path("b.avi"));
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        page.ComboBox1->setCurrentText(c.format);
        int reports = 0;
        bool cancelShown = false;
        auto watch =
            QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, &page, [&] {
                ++reports;
                cancelShown = page.mxImageButton3->accessibleName() == "Cancel conversion" &&
                              !page.mxTPButton12->isEnabled();
            });
        page.Label2->setText("-"); // the last case's "Done."
        answerSaveDialog(c.fileName);
        page.mxImageButton3->click();
        ASSERT_TRUE(chtest::waitUntil([&] { return page.Label2->text() == "Done."; }, 120000))
            << page.Label2->text().toStdString() << " "
            << messages.details.join("; ").toStdString();
        QObject::disconnect(watch);

        EXPECT_EQ(seenFilters, QStringList{c.filter});
        EXPECT_EQ(seenFolder, QDir(out.path()).absolutePath());
        const QString file = out.filePath(QString(c.fileName) + "." + c.extension);
        EXPECT_EQ(chtest::probeStream(file, c.stream, "codec_name"), c.codec);
        // The rows' Ends are whole seconds: 1.2 s and 2.4 s give 1 and 2.
        EXPECT_NEAR(chtest::probeDurationSec(file), 3.0, 0.15)
            << QDir(out.path()).entryList().join(", ").toStdString();
        EXPECT_GT(reports, 0);
        EXPECT_TRUE(cancelShown);
        EXPECT_EQ(page.ProgressBar2->value(), 0);
        EXPECT_EQ(page.mxImageButton3->accessibleName(), "Convert");
        EXPECT_TRUE(page.mxTPButton12->isEnabled());
        EXPECT_FALSE(controller.converting());
        EXPECT_TRUE(messages.messages.isEmpty());
    }
}

TEST_F(ConverterRun, CancelLeavesNoFile) {
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    page.ComboBox1->setCurrentText("iPod");
    bool pressed = false;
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
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(messages.messages.isEmpty());
    EXPECT_EQ(page.mxImageButton3->accessibleName(), "Convert");
    EXPECT_FALSE(controller.running());
}

TEST_F(ConverterRun, AnUnreadableClipIsNamedWhenTheRunEnds) {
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
    EXPECT_EQ(page.Label2->text(), "Done. Left out, unreadable or too short: notes.avi");
    EXPECT_NEAR(chtest::probeDurationSec(out.filePath("sound.wav")), 1.0, 0.05); // End "1"
}

TEST_F(ConverterRun, PlayRunsToTheEndAndStopsThere) {
    load("a.avi");
    ASSERT_EQ(page.TrackBar2->maximum(), 1);
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Stop"; }));
    EXPECT_TRUE(controller.engine().isPlaying());
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }, 15000));
    EXPECT_EQ(page.TrackBar2->value(), 1);
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
    EXPECT_FALSE(controller.engine().isPlaying());
}

TEST_F(ConverterRun, TheButtonStopsPlay) {
    load("long.avi");
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return controller.engine().isPlaying(); }));
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }));
    EXPECT_FALSE(controller.engine().isPlaying());
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
}

TEST_F(ConverterRun, TheSliderSeeksThePreview) {
    load("long.avi");
    page.TrackBar2->setValue(5);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 5.0);
    page.TrackBar2->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 3.0);
}

TEST_F(ConverterRun, AClipOfUnderHalfASecondEndsAtTheFirstReport) {
    load("short.avi");
    EXPECT_EQ(page.TrackBar2->maximum(), 0);
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Stop"; }));
    ASSERT_TRUE(chtest::waitUntil([&] { return page.mxTPButton13->text() == "Play"; }, 5000));
    EXPECT_EQ(controller.playState(), conversion::PlayState::Stop);
}

TEST_F(ConverterRun, ADeletedRowStillPlays) {
    load("a.avi");
    page.mxTPButton12->click(); // the loaded row is the selected one
    settle();
    ASSERT_EQ(page.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(page.JamPathLabel1->text(), Clips::path("a.avi"));
    page.mxTPButton13->click();
    ASSERT_TRUE(chtest::waitUntil([&] { return controller.engine().isPlaying(); }));
    EXPECT_EQ(page.mxTPButton13->text(), "Stop");
    EXPECT_TRUE(messages.messages.isEmpty());
}

TEST_F(ConverterRun, AShorterClipPullsTheSliderDownAndSeeks) {
    load("long.avi");
    page.TrackBar2->setValue(8);
    load("a.avi");
    EXPECT_EQ(page.TrackBar2->maximum(), 1);
    EXPECT_EQ(page.TrackBar2->value(), 1);
    EXPECT_DOUBLE_EQ(controller.engine().previewPositionSec(), 1.0);
}

} // namespace
