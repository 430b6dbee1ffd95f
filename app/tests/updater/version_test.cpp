/*
 * Checks the updater's version parser and ordering against semantic-versioning precedence. A
 * parameterised suite parses each pair and asserts strict order in both directions. Direct tests
 * then check three things: a leading v and build metadata do not change equality, text() keeps the
 * build part but drops the v, and malformed strings fail to parse. The malformed cases include
 * leading zeros, empty identifiers, stray blanks, a doubled prefix and an overflowing major
 * number.
 */
#include "desktop/updater/version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quav::desktop::updater {
namespace {

struct OrderCase {
  const char* lower;
  const char* higher;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.lower << " < " << c.higher; }
};

class VersionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, RanksByPrecedence) {
  auto lower = Version::parse(GetParam().lower);
  auto higher = Version::parse(GetParam().higher);
  ASSERT_TRUE(lower && higher);
  // Both operators are checked so that < and > cannot disagree for the same pair.
  EXPECT_LT(*lower, *higher);
  EXPECT_GT(*higher, *lower);
}

INSTANTIATE_TEST_SUITE_P(
    Semver, VersionOrder,
    testing::Values(OrderCase{"0.3.9", "0.3.10"}, OrderCase{"0.3.9", "0.4.0"},
                    OrderCase{"0.3.9", "1.0.0"}, OrderCase{"0.3.9-rc.1", "0.3.9"},
                    OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"},
                    OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                    OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-rc.1", "1.0.0"},
                    OrderCase{"v0.3.9", "v0.3.10"}, OrderCase{"9.9.9", "10.0.0"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_': "1.0.0-rc.1" below "1.0.0" gives 1_0_0_rc_1_below_1_0_0.
      auto name = std::string(info.param.lower) + "_below_" + info.param.higher;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

TEST(Version, EqualIgnoringPrefixAndBuild) {
  EXPECT_EQ(*Version::parse("v0.3.9"), *Version::parse("0.3.9"));
  EXPECT_EQ(*Version::parse("0.3.9+build.7"), *Version::parse("0.3.9"));
  EXPECT_EQ(Version::parse("v1.2.3-rc.1+b5")->text(), "1.2.3-rc.1+b5");
}

TEST(Version, RejectsWhatIsNotSemver) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
        "vv1.2.3", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.3/..", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(text)) << text;
}

} // namespace
} // namespace quav::desktop::updater
