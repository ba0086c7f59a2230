#include "conversion/core/format_table.h"

#include "media/encoding_plan.h"

#include <gtest/gtest.h>

using conversion::FormatPanel;
using conversion::formatPanelFor;

TEST(FormatPanels, EachFormatIndexShowsItsPanelOrNone) {
    struct Case {
        int index;
        FormatPanel panel;
    };
    const Case cases[] = {
        {0, FormatPanel::Mpeg},
        {1, FormatPanel::Mpeg},
        {2, FormatPanel::Mpeg},
        {3, FormatPanel::Mpeg},
        {4, FormatPanel::Mpeg},
        {5, FormatPanel::Mpeg},
        {6, FormatPanel::Mpeg},
        {7, FormatPanel::Mpeg},
        {8, FormatPanel::Avi},
        {9, FormatPanel::Wmv},
        {10, FormatPanel::None},
        {11, FormatPanel::None},
        {12, FormatPanel::None},
        {13, FormatPanel::None},
        {14, FormatPanel::Flv},
        {15, FormatPanel::ThreeGp},
        {16, FormatPanel::None},
        {17, FormatPanel::Wav},
        {18, FormatPanel::Mp3},
        // Today's outputs after the nineteen.
        {19, FormatPanel::Video},
        {23, FormatPanel::Video},
        {24, FormatPanel::None}, // the kept streams: nothing to set
        {25, FormatPanel::None},
        {26, FormatPanel::Sound},
        {27, FormatPanel::Sound},
        {28, FormatPanel::None}, // FLAC
        // No format chosen, or an index past the list.
        {-1, FormatPanel::None},
        {29, FormatPanel::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatPanelFor(c.index), c.panel) << "format index " << c.index;
    }
}

// A format is a table row and a case of the engine's plan: every row's kind is
// one the plan writes, and its filter offers the extension the dialog appends.
TEST(FormatTable, EveryRowIsAKindTheEnginePlans) {
    for (const conversion::OutputFormat& format : conversion::outputFormats()) {
        SCOPED_TRACE(format.displayText);
        media::OutputSettings settings;
        settings.kind = format.kind;
        const media::EncodingPlan plan = media::planEncoding(settings);
        EXPECT_EQ(plan.error, "");
        EXPECT_FALSE(plan.muxer.empty());
        EXPECT_TRUE(QString::fromLatin1(format.saveFilter)
                        .endsWith(QStringLiteral("|*.") + format.defaultExtension));
    }
    const conversion::OutputFormat* zune = conversion::outputFormatAt(16);
    ASSERT_NE(zune, nullptr);
    EXPECT_EQ(zune->kind, media::OutputKind::Wmv);
    EXPECT_STREQ(conversion::zuneProfileFileName(), "zune.prx");
}

// The keys are what the settings store holds from one version to the next: each
// names one format, and none may ever change.
TEST(FormatTable, EachFormatHasItsOwnLastingKey) {
    const char* const keys[] = {"vcd_ntsc", "vcd_pal",  "svcd_ntsc", "svcd_pal", "dvd_ntsc",
                                "dvd_pal",  "mpeg1",    "mpeg2",     "avi",      "wmv",
                                "qt",       "rm",       "ipod",      "psp",      "flv",
                                "3gp",      "zune",     "wav",       "mp3",      "mp4_h264",
                                "mp4_h265", "webm_vp9", "av1_mp4",   "av1_webm", "keep_mkv",
                                "keep_mp4", "m4a",      "opus",      "flac"};
    ASSERT_EQ(std::size(keys), conversion::outputFormats().size());
    for (int i = 0; i < int(std::size(keys)); ++i) {
        EXPECT_STREQ(conversion::outputFormatAt(i)->key, keys[i]);
        EXPECT_EQ(conversion::outputFormatIndexOf(QString::fromLatin1(keys[i])), i);
    }
    for (const char* unknown : {"", "AVI", "8", "mp4"}) {
        EXPECT_EQ(conversion::outputFormatIndexOf(QString::fromLatin1(unknown)), -1) << unknown;
    }
}
