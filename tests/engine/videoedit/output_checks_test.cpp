// What a save's settings must hold, and the WMV profile files they name: one
// table of cases through the save's two steps, the check at the call and the
// profile file read on its worker (the run's field display takes the same
// steps with a profile file read on the pool).
#include "media/wmv_profiles.h"
#include "videoedit/output_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using media::OutputKind;
using media::OutputSettings;

// getenv returns null when CH_APP_DIR is unset, which the test asserts against before any case
// runs. appFile("") gives the folder with a trailing slash.
std::string appFile(const char* name) {
    return std::string(std::getenv("CH_APP_DIR")) + "/" + name;
}

// As a save takes its settings: checked when it starts, then its profile file read.
QString checkAndReadProfile(OutputSettings& s) {
    // The profile file is read only when the check passes, and whichever step fails first supplies
    // the error.
    if (QString error = videoedit::checkOutputSettings(s); !error.isEmpty()) {
        return error;
    }
    return videoedit::readWmvProfileFile(s);
}

// set changes default settings, errorContains must appear in the returned error, and check runs
// only when the settings can be saved.
struct Case {
    const char* label;
    std::function<void(OutputSettings&)> set;
    const char* errorContains; // nullptr: the settings can be saved
    std::function<void(const OutputSettings&)> check;
};

// Each case starts from default-built OutputSettings; the first case shows those defaults are AVI
// with a width of 320.
TEST(OutputChecks, SettingsAreCheckedAndTheirProfileFileRead) {
    ASSERT_NE(std::getenv("CH_APP_DIR"), nullptr);

    const Case cases[] = {
        {"AVI as it comes", [](auto&) {}, nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Avi);
             EXPECT_EQ(s.widthPx, 320);
         }},
        {"AVI without a picture size", [](auto& s) { s.widthPx = 0; }, "picture size", nullptr},
        {"FLV with a negative height",
         [](auto& s) {
             s.kind = OutputKind::Flv;
             s.heightPx = -2;
         },
         "picture size", nullptr},
        {"AVI at frame rate 0", [](auto& s) { s.frameRate = 0; }, "frame rate", nullptr},
        {"disc format ignores a bad picture size",
         [](auto& s) {
             s.kind = OutputKind::DvdPal;
             s.widthPx = -1;
             s.frameRate = 0;
         },
         nullptr, [](const auto& s) { EXPECT_EQ(s.kind, OutputKind::DvdPal); }},
        {"WMV excluded system profile",
         [](auto& s) {
             s.kind = OutputKind::Wmv;
             // The profile is looked up by its name, so the case does not depend on where it sits
             // in the system list.
             s.wmvProfile = media::systemWmvProfiles().at(media::indexOfSystemWmvProfile(
                 "Windows Media Video 8 for Dial-up Modems (28.8 Kbps)"));
         },
         "cannot be written", nullptr},
        {"WMV profile file read in place of the profile",
         [](auto& s) {
             s.kind = OutputKind::Wmv;
             s.wmvProfile = media::systemWmvProfiles().at(3);
             // Profile 3 is chosen first and the file then replaces it: the result has the file's
             // 1920x1080, and the file field is emptied once it has been read.
             s.wmvProfileFile = appFile("wmvhd1080p.prx");
         },
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wmv);
             EXPECT_EQ(s.wmvProfile.widthPx, 1920);
             EXPECT_EQ(s.wmvProfile.heightPx, 1080);
             EXPECT_TRUE(s.wmvProfileFile.empty()) << "read once";
         }},
        {"Zune as the page asks: WMV with zune.prx",
         [](auto& s) {
             s.kind = OutputKind::Wmv;
             // No system profile is chosen; the file alone supplies the bitrate of 1000000.
             s.wmvProfileFile = appFile("zune.prx");
         },
         nullptr,
         [](const auto& s) {
             EXPECT_EQ(s.kind, OutputKind::Wmv);
             EXPECT_EQ(s.wmvProfile.videoBitrate, 1000000);
         }},
        {"WMV unreadable profile file",
         [](auto& s) {
             s.kind = OutputKind::Wmv;
             s.wmvProfileFile = appFile("no such.prx");
         },
         "no such.prx", nullptr},
        {"WMV profile file AppDir alone",
         [](auto& s) {
             s.kind = OutputKind::Wmv;
             // The path names the folder itself, which cannot be read as a profile and gives
             // "cannot read".
             s.wmvProfileFile = appFile("");
         },
         "cannot read", nullptr},
        {"profile file ignored outside WMV",
         [](auto& s) { s.wmvProfileFile = appFile("no such.prx"); }, nullptr,
         [](const auto& s) { EXPECT_EQ(s.kind, OutputKind::Avi); }},
        {"WAV 8 bit",
         [](auto& s) {
             s.kind = OutputKind::Wav;
             s.wavSampleSizeCode = 1;
             // A zero width fails for AVI but is accepted for WAV.
             s.widthPx = 0; // no picture to check
         },
         nullptr, [](const auto& s) { EXPECT_EQ(s.wavSampleSizeCode, 1); }},
        {"WAV sample size code 3",
         [](auto& s) {
             s.kind = OutputKind::Wav;
             s.wavSampleSizeCode = 3;
         },
         "sample size code 3", nullptr},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh settings for each case keep one case's changes from reaching the next.
        OutputSettings s;
        c.set(s);
        const QString error = checkAndReadProfile(s);
        if (c.errorContains == nullptr) {
            // ASSERT stops the whole test at the first case that should save but does not, so
            // later cases are not run.
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            c.check(s);
        } else {
            EXPECT_TRUE(error.contains(c.errorContains)) << error.toStdString();
        }
    }
}

} // namespace
