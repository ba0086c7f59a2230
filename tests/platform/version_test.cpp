#include "platform/version.h"

#include <gtest/gtest.h>

TEST(ProgramVersion, IsTheProjectVersionBuiltIn) {
    EXPECT_EQ(platform::programVersion(), QStringLiteral(CH_EXPECTED_VERSION));
}
