// The page with the real controller and the real engine: the preview player.

#include "conversion/ui/converter_page.h"

#include "conversion_fakes.h"
#include "media_fixtures.h"
#include "wait_until.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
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

struct Clips {
    static QTemporaryDir& dir() {
        static QTemporaryDir d;
        return d;
    }
    static QString path(const char* name) { return dir().filePath(name); }
    static void make() {
        static bool made = false;
        if (!made) {
            made = true;
            ASSERT_TRUE(chtest::makeClip(path("a.avi"), 1.2, 160, 120, 25));
            ASSERT_TRUE(chtest::makeClip(path("b.avi"), 2.4, 176, 144, 25));
            ASSERT_TRUE(chtest::makeClip(path("short.avi"), 0.4));
            ASSERT_TRUE(chtest::makeClip(path("long.avi"), 8.0, 640, 480, 25));
        }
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
    QTemporaryDir out;
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    conversion::ConversionController controller{conversion::ConversionServices{messages, help}};
    ConverterPage page{controller};
};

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
