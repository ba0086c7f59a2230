#include "explorer/core/natural_order.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Names sorted as the Files page lists them; each list is its own right order.
TEST(NaturalOrder, NumbersByValueLettersWithoutCase) {
    const QStringList cases[] = {
        {"clip2", "clip10", "clip19"},
        {"flv2video.mp4", "flv19video.mp4", "flv100video.mp4"},
        {"apple", "Banana", "cherry"},
        {"a1b2", "a1b10", "a2b1"},
        {"x", "x1", "x1a", "xa"},
        {"clip.flv", "clip2.mp4", "clip10.mp4"},
        {"Clip 1.mp4", "clip 01.mp4", "clip 1.mp4", "clip 2.mp4"},
        {"9", "10", "99999999999999999999", "100000000000000000000"},
    };
    for (const QStringList& expected : cases) {
        SCOPED_TRACE(expected.join(' ').toStdString());
        QStringList shuffled = expected;
        std::reverse(shuffled.begin(), shuffled.end());
        std::sort(shuffled.begin(), shuffled.end(), [](const QString& a, const QString& b) {
            return explorer::naturalCompare(a, b) < 0;
        });
        EXPECT_EQ(shuffled, expected);
    }
    EXPECT_EQ(explorer::naturalCompare(u"same", u"same"), 0);
}

} // namespace
