#include "cryption/clock.h"

#include <gtest/gtest.h>

#include "cryption/transform.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

using testing::fixedTime;

struct FormatCase {
    const char* name;
    std::tm time;
    const char* timeKey;
    const char* logTime;
};

class ClockFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ClockFormat, RendersKeyAndLogTime) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatTimeKey(c.time), c.timeKey);
    EXPECT_EQ(formatLogTime(c.time), c.logTime);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ClockFormat,
    ::testing::Values(FormatCase{"Morning", fixedTime(), "20240131091500", "2024-01-31 09:15:00"},
                      FormatCase{"LeadingZeros", fixedTime(2000, 2, 3, 4, 5, 6), "20000203040506",
                                 "2000-02-03 04:05:06"},
                      FormatCase{"Midnight", fixedTime(2031, 1, 1, 0, 0, 0), "20310101000000",
                                 "2031-01-01 00:00:00"},
                      FormatCase{"LastSecondOfYear", fixedTime(1999, 12, 31, 23, 59, 59),
                                 "19991231235959", "1999-12-31 23:59:59"},
                      FormatCase{"LeapSecond", fixedTime(2016, 12, 31, 23, 59, 60),
                                 "20161231235960", "2016-12-31 23:59:60"},
                      FormatCase{"FirstFourDigitYear", fixedTime(1000, 1, 1, 0, 0, 0),
                                 "10000101000000", "1000-01-01 00:00:00"},
                      FormatCase{"LastFourDigitYear", fixedTime(9999, 12, 31, 23, 59, 59),
                                 "99991231235959", "9999-12-31 23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemClock, MakesAKeyTheWindowWouldAccept) {
    const std::string key = formatTimeKey(systemLocalTime());
    EXPECT_EQ(key.size(), keyLength);
    EXPECT_TRUE(isAcceptableKey(key)) << key;
    EXPECT_EQ(formatLogTime(systemLocalTime()).size(), std::string("2024-01-31 09:15:00").size());
}

}  // namespace
}  // namespace vesquin
