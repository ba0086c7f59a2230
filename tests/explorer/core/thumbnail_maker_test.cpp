#include "explorer/core/thumbnail_maker.h"

#include "explorer_fixtures.h"
#include "wait_until.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace explorer;
using chtest::near;

namespace {

constexpr int kSide = ThumbnailMaker::kSidePx;

class Thumbnails : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(chtest::makePicture(file("wide.png"), QSize(400, 200), Qt::red));
        ASSERT_TRUE(chtest::makePicture(file("small.png"), QSize(20, 40), Qt::green));
        ASSERT_TRUE(chtest::makeColourClip(file("blue.mp4"), "blue", QSize(160, 120)));
        ASSERT_TRUE(chtest::makeDamagedClip(file("damaged.mp4"), file("blue.mp4")));
        ASSERT_TRUE(chtest::writeFile(file("notes.txt"), "just text"));
    }
    static void TearDownTestSuite() { delete folder; }
    static QString file(const QString& name) { return folder->filePath(name); }
    static ThumbnailKey keyOf(const QString& name) {
        const QFileInfo info(file(name));
        return {info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    static QTemporaryDir* folder;
};
QTemporaryDir* Thumbnails::folder = nullptr;

TEST_F(Thumbnails, PicturesAndVideosFillTheirSquareOthersHaveNone) {
    struct Case {
        const char* name;
        QColor centre;  // invalid: no thumbnail
        QRect filledPx; // the part of the square the picture covers
    };
    const Case cases[] = {
        {"wide.png", Qt::red, QRect(0, 25, 100, 50)},
        {"small.png", Qt::green, QRect(40, 30, 20, 40)}, // small pictures are not blown up
        {"blue.mp4", QColor(0, 0, 255), QRect(0, 12, 100, 75)},
        {"damaged.mp4", QColor(), {}},
        {"notes.txt", QColor(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        const QImage image = ThumbnailMaker::make(file(c.name));
        EXPECT_LT(clock.elapsed(), 10000);
        if (!c.centre.isValid()) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_EQ(image.size(), QSize(kSide, kSide));
        EXPECT_TRUE(near(image.pixelColor(50, 50), c.centre))
            << image.pixelColor(50, 50).name().toStdString();
        const QRect inside = c.filledPx.adjusted(2, 2, -2, -2);
        for (QPoint p : {inside.topLeft(), inside.bottomRight()}) {
            EXPECT_TRUE(near(image.pixelColor(p), c.centre)) << p.x() << "," << p.y();
        }
        // Outside the picture the square is clear.
        if (c.filledPx.top() > 1) {
            EXPECT_EQ(image.pixelColor(50, 0).alpha(), 0);
        }
        if (c.filledPx.left() > 1) {
            EXPECT_EQ(image.pixelColor(0, 50).alpha(), 0);
        }
    }
}

TEST_F(Thumbnails, MadeBesideTheCallerAndCachedUntilTheFileChanges) {
    ThumbnailMaker maker(2);
    QSignalSpy ready(&maker, &ThumbnailMaker::thumbnailReady);
    const QStringList names{"wide.png", "blue.mp4", "damaged.mp4", "notes.txt"};
    for (const QString& name : names) {
        EXPECT_FALSE(maker.thumbnail(keyOf(name)).has_value());
        // Asking again while it is made starts nothing new.
        EXPECT_FALSE(maker.thumbnail(keyOf(name)).has_value());
    }
    ASSERT_TRUE(chtest::waitUntil([&] { return maker.pendingCount() == 0; }, 30000));
    EXPECT_EQ(ready.count(), names.size());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QImage> cached = maker.thumbnail(keyOf(name));
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->isNull(), name == "damaged.mp4" || name == "notes.txt");
    }
    EXPECT_EQ(maker.pendingCount(), 0);

    // Another size or time is another file.
    ThumbnailKey changed = keyOf("wide.png");
    changed.modifiedMs += 1000;
    EXPECT_FALSE(maker.thumbnail(changed).has_value());
    ASSERT_TRUE(chtest::waitUntil([&] { return maker.pendingCount() == 0; }, 30000));
    EXPECT_TRUE(maker.thumbnail(changed).has_value());
}

TEST_F(Thumbnails, CancelDropsWhatHasNotStarted) {
    ThumbnailMaker maker(1);
    for (int i = 0; i < 50; ++i) {
        ThumbnailKey key = keyOf("blue.mp4");
        key.modifiedMs += i;
        maker.thumbnail(key);
    }
    maker.cancelPending();
    EXPECT_EQ(maker.pendingCount(), 0);
    QSignalSpy ready(&maker, &ThumbnailMaker::thumbnailReady);
    QTest::qWait(300);
    // At most the one job that was running comes back.
    EXPECT_LE(ready.count(), 1);
}

} // namespace
