// WMV profiles: the system list, the profile file format, and the files shipped
// beside the program.
#include "media/wmv_profiles.h"
#include "profiles/wmv_profile_files.h"
#include "videoedit/collections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string appDir() {
    const char* dir = std::getenv("CH_APP_DIR");
    return dir != nullptr ? dir : "";
}

const char* const kGoodProfile = "# a comment\n"
                                 "name = Test Profile\n"
                                 "\n"
                                 "width=320\r\n"
                                 "height=240\n"
                                 "  fps=29.97  \n"
                                 "video_bitrate=768000\n"
                                 "audio_rate=44100\n"
                                 "audio_channels=2\n"
                                 "audio_bitrate=128000\n";

TEST(WmvProfileFile, ParsesCommentsBlanksAndWindowsLineEnds) {
    media::WmvProfileLoad load = media::parseWmvProfile(kGoodProfile);
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.profile.name, "Test Profile");
    EXPECT_EQ(load.profile.widthPx, 320);
    EXPECT_EQ(load.profile.heightPx, 240);
    EXPECT_DOUBLE_EQ(load.profile.frameRate, 29.97);
    EXPECT_EQ(load.profile.videoBitrate, 768000);
    EXPECT_EQ(load.profile.audioSampleRateHz, 44100);
    EXPECT_EQ(load.profile.audioChannels, 2);
    EXPECT_EQ(load.profile.audioBitrate, 128000);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(WmvProfileFile, BadTextIsRefusedWithTheReason) {
    const std::string good = kGoodProfile;
    struct Case {
        const char* label;
        std::string text;
        const char* errorContains;
    } cases[] = {
        {"empty", "", "missing key"},
        {"garbage",
         "\x7f"
         "ELF\x01\x02\x03 binary junk\n",
         "expected key=value"},
        {"missing key", replaced(good, "audio_bitrate=128000\n", ""),
         "missing key 'audio_bitrate'"},
        {"unknown key", replaced(good, "width=", "widht="), "unknown key 'widht'"},
        {"key twice", good + "width=640\n", "given twice"},
        {"word for number", replaced(good, "height=240", "height=tall"), "bad number for 'height'"},
        {"trailing junk", replaced(good, "height=240", "height=240px"), "bad number for 'height'"},
        {"negative", replaced(good, "video_bitrate=768000", "video_bitrate=-5"), "bad number"},
        {"zero fps", replaced(good, "fps=29.97", "fps=0"), "bad number for 'fps'"},
        {"overflow", replaced(good, "width=320", "width=99999999999"), "bad number for 'width'"},
        {"empty name", replaced(good, "name = Test Profile", "name="), "empty name"},
    };
    for (const Case& c : cases) {
        media::WmvProfileLoad load = media::parseWmvProfile(c.text);
        EXPECT_FALSE(load.ok) << c.label;
        EXPECT_NE(load.error.find(c.errorContains), std::string::npos)
            << c.label << ": " << load.error;
    }
}

TEST(WmvProfileFile, UnreadableFilesNameThePath) {
    fs::path dir = fs::temp_directory_path() / "ch_wmv_profile_test";
    fs::create_directories(dir);
    std::string missing = (dir / "missing.prx").string();
    for (const std::string& path : {missing, dir.string()}) {
        media::WmvProfileLoad load = media::loadWmvProfileFile(path);
        EXPECT_FALSE(load.ok) << path;
        EXPECT_EQ(load.error.rfind(path, 0), 0u) << load.error;
    }
    std::string bad = (dir / "bad.prx").string();
    std::ofstream(bad) << "width=1\n";
    media::WmvProfileLoad load = media::loadWmvProfileFile(bad);
    EXPECT_FALSE(load.ok);
    EXPECT_NE(load.error.find(bad + ": "), std::string::npos) << load.error;
    fs::remove_all(dir);
}

// A profile file is read up to a bound: a padded profile that fits is read, one
// byte more (say a large file picked by mistake) is refused without reading it all.
TEST(WmvProfileFile, AFileLargerThanTheBoundIsRefused) {
    fs::path dir = fs::temp_directory_path() / "ch_wmv_profile_bound_test";
    fs::create_directories(dir);
    const std::string profile = kGoodProfile;
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
        const std::size_t padding = media::kMaxWmvProfileFileBytes - profile.size() + extra;
        const std::string path = (dir / "padded.prx").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << profile << "#" << std::string(padding - 2, 'x') << "\n";
        ASSERT_EQ(fs::file_size(path), media::kMaxWmvProfileFileBytes + extra);
        const media::WmvProfileLoad load = media::loadWmvProfileFile(path);
        if (extra == 0) {
            EXPECT_TRUE(load.ok) << load.error;
        } else {
            EXPECT_FALSE(load.ok);
            EXPECT_EQ(load.error, path + ": the profile file is larger than 64 KiB");
        }
    }
    fs::remove_all(dir);
}

TEST(WmvProfileFile, TheTwelveShippedFilesLieBesideTheProgramAndCanBeWritten) {
    ASSERT_FALSE(appDir().empty()) << "CH_APP_DIR is not set";
    for (const media::WmvProfileFile& file : media::kWmvProfileFiles) {
        const char* name = file.fileName;
        fs::path path = fs::path(appDir()) / name;
        media::WmvProfileLoad load = media::loadWmvProfileFile(path.string());
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(media::wmvProfileProblem(load.profile), "") << name;
    }
}

TEST(WmvProfileFile, ShippedFilesCarryTheirOwnPictureSize) {
    struct Case {
        int index;
        int widthPx;
        int heightPx;
    } cases[] = {{0, 160, 120}, {7, 640, 480}, {9, 1280, 720}, {10, 1920, 1080}, {11, 320, 240}};
    for (const Case& c : cases) {
        fs::path path = fs::path(appDir()) / media::kWmvProfileFiles.at(c.index).fileName;
        media::WmvProfileLoad load = media::loadWmvProfileFile(path.string());
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(load.profile.widthPx, c.widthPx) << path;
        EXPECT_EQ(load.profile.heightPx, c.heightPx) << path;
    }
}

TEST(WmvProfileProblem, WmaLimitsDecide) {
    struct Case {
        int audioBitrate;
        int audioRateHz;
        int channels;
        bool writable;
    } cases[] = {
        {24000, 8000, 1, true},    {23999, 8000, 1, false},  {192000, 48000, 2, true},
        {192000, 96000, 2, false}, {64000, 44100, 3, false},
    };
    for (const Case& c : cases) {
        media::WmvProfile p;
        p.audioBitrate = c.audioBitrate;
        p.audioSampleRateHz = c.audioRateHz;
        p.audioChannels = c.channels;
        EXPECT_EQ(media::wmvProfileProblem(p).empty(), c.writable)
            << c.audioBitrate << " " << c.audioRateHz << " " << c.channels;
    }
}

TEST(WmvProfiles, OnlyTheDialUp288ProfileIsExcluded) {
    videoedit::WmvProfileCollection profiles;
    ASSERT_EQ(profiles.Count(), static_cast<int>(media::systemWmvProfiles().size()));
    ASSERT_GE(profiles.Count(), 2);
    for (int i = 0; i < profiles.Count(); ++i) {
        bool dialUp288 = profiles.GetName(i).contains("28.8");
        EXPECT_EQ(profiles.IsExcluded(i), dialUp288) << profiles.GetName(i).toStdString();
    }
    EXPECT_TRUE(profiles.IsExcluded(-1));
    EXPECT_TRUE(profiles.IsExcluded(profiles.Count()));
    EXPECT_TRUE(profiles.GetName(profiles.Count()).isEmpty());
}

TEST(WmvProfiles, IndexOfNameFindsEachProfileExactly) {
    videoedit::WmvProfileCollection profiles;
    for (int i = 0; i < profiles.Count(); ++i) {
        EXPECT_EQ(profiles.IndexOfName(profiles.GetName(i)), i);
    }
    QString first = profiles.GetName(1);
    for (const QString& other : {QString(), first.toLower(), first + " ", QString("Zune")}) {
        EXPECT_EQ(profiles.IndexOfName(other), -1) << other.toStdString();
    }
}

} // namespace
