// Conversion runs through the real controller and engine that meet bad input
// or a failing disk: a clip gone before the run or during it, a list of
// nothing readable, a disk that fills during the save, and the program killed
// mid-save. For every fault: the reason names the file, the list keeps its
// rows, an earlier file of the chosen name stays as it was, and nothing is
// left half written under the final name (nor, after the next start, hidden
// beside it).

#include "conversion/core/conversion_controller.h"

#include "conversion_fakes.h"
#include "core/fake_converter_view.h"
#include "core/opening_settings.h"
#include "media/staged_files.h"
#include "media_fixtures.h"
#include "scratch_mounts.h"
#include "test_clips.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using conversion::ConversionController;

namespace {

struct Clips : chtest::TestClips {
    static void make() { makeOnce({{"a.avi", 1.2}, {"b.avi", 2.4}, {"long.avi", 12.0, 640, 480}}); }
};

const QByteArray kEarlier = "the user's earlier file";

class ConversionFaults : public testing::Test {
protected:
    void SetUp() override {
        Clips::make();
        controller.setView(&view);
        useFolder(out.path());
    }
    void useFolder(const QString& videoDir) {
        controller.setFolderSource([videoDir] {
            return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                                 videoDir, "/nowhere/"};
        });
    }
    void settle() {
        ASSERT_TRUE(chtest::waitUntil([&] { return controller.pendingJobs() == 0; }, 60000));
    }
    // A copy of a made clip in the test's own folder, to delete or damage.
    QString copyOf(const char* clip, const QString& as) {
        const QString path = own.filePath(as);
        EXPECT_TRUE(QFile::copy(Clips::path(clip), path)) << as.toStdString();
        return path;
    }
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Converts the list to AVI into `target`, which holds an earlier file,
    // and waits for the run to end.
    void convertOver(const QString& target) {
        ASSERT_TRUE(write(target, kEarlier));
        view.saveAnswer = target;
        controller.toggleConversion(chtest::openingSettings("AVI"));
        ASSERT_TRUE(chtest::waitUntil([&] { return !controller.running(); }, 120000));
        settle();
    }
    static QStringList entries(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir out;
    QTemporaryDir own;
    chtest::RecordingMessages messages;
    chtest::RecordingHelpTopics help;
    chtest::FakeConverterView view;
    ConversionController controller{conversion::ConversionServices{messages, help}};
};

// Lists that hold nothing the engine can read: the run says so, naming each
// file, and the earlier output stays.
TEST_F(ConversionFaults, NothingReadableLeavesTheEarlierFileAndNamesTheFiles) {
    QFile whole(Clips::path("b.avi"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    struct Case {
        const char* name;
        QByteArray bytes; // empty: a copy of a clip, deleted after it was measured
    };
    const Case cases[] = {
        {"notes.avi", "just some text\n"},
        {"header-only.avi", bytes.left(2048)},
        {"gone.avi", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = own.filePath(c.name);
        if (c.bytes.isEmpty()) {
            copyOf("a.avi", c.name);
        } else {
            ASSERT_TRUE(write(path, c.bytes));
        }
        controller.AddConversionFile(path);
        settle();
        if (c.bytes.isEmpty()) {
            EXPECT_EQ(view.rows.back().end, "1"); // measured while it was there
            ASSERT_TRUE(QFile::remove(path));
        }
        messages.messages.clear();
        messages.details.clear();
        const QString target = out.filePath("joined.avi");
        convertOver(target);
        EXPECT_EQ(messages.messages, QStringList{"Timeline empty,cannot process"});
        EXPECT_TRUE(messages.details.value(0).contains(c.name))
            << messages.details.value(0).toStdString();
        EXPECT_EQ(read(target), kEarlier);
        EXPECT_EQ(entries(out.path()), QStringList{"joined.avi"});
        // The row stays for the user to remove.
        ASSERT_EQ(view.rows.size(), 1u);
        EXPECT_EQ(view.rows[0].path, path);
        view.selected = 0;
        controller.deleteClips();
        settle();
    }
}

// A clip deleted after the run measured it, while the save runs: the save
// fails naming it, the earlier file stays, no half file is left.
TEST_F(ConversionFaults, AClipGoneDuringTheSaveFailsItNamingTheFile) {
    controller.AddConversionFile(Clips::path("a.avi"));
    const QString doomed = copyOf("b.avi", "doomed.avi");
    controller.AddConversionFile(doomed);
    settle();
    // The timeline is built by now; the file goes before the engine opens it.
    controller.setSaveStarter([&](videoedit::VideoEdit& engine, const QString& path,
                                  const media::OutputSettings& settings) {
        QFile::remove(doomed);
        return engine.startSave(path, settings);
    });
    const QString target = out.filePath("joined.avi");
    convertOver(target);
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(messages.details.value(0).contains("doomed.avi"))
        << messages.details.value(0).toStdString();
    EXPECT_TRUE(view.status.startsWith("Fail to save file: ")) << view.status.toStdString();
    EXPECT_EQ(read(target), kEarlier);
    EXPECT_EQ(entries(out.path()), QStringList{"joined.avi"});
    EXPECT_EQ(view.paths(), QStringList({Clips::path("a.avi"), doomed}));
    EXPECT_TRUE(view.listEditable);
}

// The disk fills during the save: the reason says so, the earlier file stays
// and the hidden file being written goes. With room again the same run works.
TEST_F(ConversionFaults, AFullDiskDuringTheSaveKeepsTheEarlierFile) {
    QTemporaryDir small;
    chtest::ScratchMount disk = chtest::ScratchMount::smallDisk(small.path(), 512 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    useFolder(small.path());
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    const QString target = small.filePath("big.avi");
    convertOver(target);
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(messages.details.value(0).contains("No space left on device"))
        << messages.details.value(0).toStdString();
    EXPECT_EQ(read(target), kEarlier);
    EXPECT_EQ(entries(small.path()), QStringList{"big.avi"});

    ASSERT_TRUE(disk.grow(256 * 1024 * 1024));
    messages.messages.clear();
    convertOver(target);
    EXPECT_TRUE(messages.messages.isEmpty()) << messages.details.join("; ").toStdString();
    EXPECT_EQ(view.status, "Done.");
    EXPECT_NEAR(chtest::probeDurationSec(target), 12.0, 0.5);
    EXPECT_EQ(entries(small.path()), QStringList{"big.avi"});
    disk.release();
}

// The video folder turns read-only while the save writes: the finished file
// cannot take its name, the reason says so and the earlier file stays. The
// hidden file cannot go from a read-only folder either; the next start, with
// the folder writable again, removes it.
TEST_F(ConversionFaults, AFolderTurnedReadOnlyDuringTheSaveKeepsTheEarlierFile) {
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    std::optional<chtest::ScratchMount> readOnly;
    QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, &controller, [&] {
        if (!readOnly) {
            readOnly.emplace(chtest::ScratchMount::readOnly(out.path()));
        }
    });
    const QString target = out.filePath("joined.avi");
    convertOver(target);
    ASSERT_TRUE(readOnly.has_value());
    if (!readOnly->mounted()) {
        GTEST_SKIP() << readOnly->reason().toStdString();
    }
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(messages.details.value(0).contains("Read-only file system"))
        << messages.details.value(0).toStdString();
    EXPECT_EQ(read(target), kEarlier);
    readOnly->release();

    QStringList left = entries(out.path());
    left.removeAll("joined.avi");
    for (const QString& name : left) {
        EXPECT_TRUE(media::isStagedName(name.toStdString())) << name.toStdString();
    }
    controller.removeLeftoverSaves();
    ASSERT_TRUE(chtest::waitUntil([&] { return entries(out.path()).size() == 1; }, 30000))
        << entries(out.path()).join(", ").toStdString();
    EXPECT_EQ(read(target), kEarlier);
}

// The video folder removed while the save writes: the reason names the
// folder's absence, and nothing is made in its place.
TEST_F(ConversionFaults, AFolderRemovedDuringTheSaveFailsItSayingWhy) {
    QTemporaryDir parent;
    const QString folder = parent.filePath("videos");
    ASSERT_TRUE(QDir().mkpath(folder));
    useFolder(folder);
    controller.AddConversionFile(Clips::path("long.avi"));
    settle();
    bool removed = false;
    QObject::connect(&controller.engine(), &videoedit::VideoEdit::OnProcessing, &controller, [&] {
        if (!removed) {
            removed = QDir(folder).removeRecursively();
        }
    });
    view.saveAnswer = folder + "/joined.avi";
    controller.toggleConversion(chtest::openingSettings("AVI"));
    ASSERT_TRUE(chtest::waitUntil([&] { return !controller.running(); }, 120000));
    ASSERT_TRUE(removed);
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(messages.details.value(0).contains("No such file or directory"))
        << messages.details.value(0).toStdString();
    EXPECT_TRUE(view.status.startsWith("Fail to save file: ")) << view.status.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A disk already full when the save starts: the reason says so and nothing
// is left beside the earlier file.
TEST_F(ConversionFaults, ADiskFullBeforeTheSaveLeavesNothingBehind) {
    QTemporaryDir small;
    chtest::ScratchMount disk = chtest::ScratchMount::smallDisk(small.path(), 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    useFolder(small.path());
    const QString target = small.filePath("joined.avi");
    ASSERT_TRUE(write(target, kEarlier));
    QFile filler(small.filePath("filler.bin"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    controller.AddConversionFile(Clips::path("a.avi"));
    settle();
    view.saveAnswer = target;
    controller.toggleConversion(chtest::openingSettings("AVI"));
    ASSERT_TRUE(chtest::waitUntil([&] { return !controller.running(); }, 120000));
    EXPECT_EQ(messages.messages, QStringList{"Fail to save file"});
    EXPECT_TRUE(messages.details.value(0).contains("No space left on device"))
        << messages.details.value(0).toStdString();
    EXPECT_EQ(read(target), kEarlier);
    EXPECT_EQ(entries(small.path()), QStringList({"filler.bin", "joined.avi"}));
}

// The program killed outright mid-save: the earlier file stays whole, only the
// hidden file being written is left, and the next start removes it.
TEST_F(ConversionFaults, AKillDuringASaveLeavesTheEarlierFileAndTheNextStartCleansUp) {
    const QString target = out.filePath("joined.mp4");
    ASSERT_TRUE(write(target, kEarlier));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(CONVERSION_SAVE_CHILD, {"iPod", target, Clips::path("long.avi")});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(chtest::waitUntil(
        [&] {
            child.waitForReadyRead(50);
            return child.canReadLine() || child.state() == QProcess::NotRunning;
        },
        120000));
    const QByteArray said = child.readLine();
    ASSERT_EQ(said, "saving\n") << said.toStdString();
    child.kill(); // SIGKILL: no clean-up of any kind
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    EXPECT_EQ(read(target), kEarlier);
    QStringList left = entries(out.path());
    left.removeAll("joined.mp4");
    ASSERT_EQ(left.size(), 1) << entries(out.path()).join(", ").toStdString();
    EXPECT_TRUE(media::isStagedName(left[0].toStdString())) << left[0].toStdString();

    // The next start, with the same folders.
    ConversionController next{conversion::ConversionServices{messages, help}};
    next.setFolderSource([&] {
        return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/",
                                             out.path(), "/nowhere/"};
    });
    next.removeLeftoverSaves();
    ASSERT_TRUE(chtest::waitUntil([&] { return entries(out.path()).size() == 1; }, 30000))
        << entries(out.path()).join(", ").toStdString();
    EXPECT_EQ(read(target), kEarlier);
}

} // namespace
