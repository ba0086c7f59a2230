#pragma once

// Short real clips for the converter's tests, made once per test program in a
// folder that lasts as long as the program.

#include "media_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>

namespace chtest {

struct ClipShape {
    const char* name;
    double seconds;
    int widthPx = 160;
    int heightPx = 120;
    int fps = 25;
};

struct TestClips {
    static QTemporaryDir& dir() {
        static QTemporaryDir d;
        return d;
    }
    static QString path(const char* name) { return dir().filePath(name); }
    // The first call makes the clips; later calls change nothing.
    static void makeOnce(std::initializer_list<ClipShape> clips) {
        static bool made = false;
        if (made) {
            return;
        }
        made = true;
        for (const ClipShape& c : clips) {
            ASSERT_TRUE(makeClip(path(c.name), c.seconds, c.widthPx, c.heightPx, c.fps)) << c.name;
        }
    }
};

} // namespace chtest
