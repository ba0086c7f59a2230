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
        // No format chosen, or an index past the list.
        {-1, FormatPanel::None},
        {19, FormatPanel::None},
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
