/*
 * Drives log_filter_from with the value a log variable might hold, then checks which target and
 * level pairs the resulting filter admits, the most verbose level it allows, and when
 * colours_wanted keeps colours. Each case builds its own filter, so no state is shared between
 * cases.
 */
#include "common/log_filter.hpp"

#include <gtest/gtest.h>

namespace quav {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

// `admitted` is the expected result of admits(target, level) for the filter built from `variable`.
struct FilterCase {
  const char* variable; // null: absent
  std::string_view target;
  level_enum level;
  bool admitted;
};

TEST(LogFilter, DirectivesFromTheVariable) {
  // An unusable directive anywhere in the variable discards all of it in favour of the default.
  // For example, "tolvane=error,[span]" does not admit tolvane::error at error. A directive
  // applies to targets it is a prefix of, never the reverse, and target case matters while level
  // case and surrounding spaces do not.
  const FilterCase cases[] = {
      // Absent, unparsable or invalid UTF-8: the default directive.
      {nullptr, "example_consume_body_in_extractor_or_middleware", lv::debug, true},
      {nullptr, "example_consume_body_in_extractor_or_middleware::inner", lv::info, true},
      {nullptr, "example_consume_body_in_extractor_or_middleware", lv::trace, false},
      {nullptr, "tolvane::error", lv::err, false},
      {"tolvane=nonsense", "tolvane::error", lv::err, false},
      {"tolvane=error,[span]", "tolvane::error", lv::err, false},
      {"tolvane=error,=debug", "tolvane::error", lv::err, false},
      {"a b=debug", "a b", lv::err, false},
      {"\xff\xfe", "tolvane::error", lv::err, false},
      {"\xff\xfe", "example_consume_body_in_extractor_or_middleware", lv::debug, true},
      // Empty: nothing at all.
      {"", "example_consume_body_in_extractor_or_middleware", lv::critical, false},
      {"", "", lv::critical, false},
      // Targets match by prefix; the longest matching target decides.
      {"tolvane=error", "tolvane::error", lv::err, true},
      {"tolvane=error", "tolvane::error", lv::warn, false},
      {"tolvane::error=debug", "tolvane", lv::critical, false},
      {"tolvane=off,tolvane::error=info", "tolvane::error", lv::info, true},
      {"tolvane=off,tolvane::error=info", "tolvane::future", lv::critical, false},
      {"tolvane::error=info,tolvane=off", "tolvane::error", lv::info, true},
      {"TOLVANE=error", "tolvane::error", lv::err, false},
      // A bare level covers every target, a bare target every level.
      {"warn", "anything", lv::warn, true},
      {"warn", "anything", lv::info, false},
      {"warn,quav=trace", "quav::desktop", lv::trace, true},
      {"tolvane", "tolvane::error", lv::trace, true},
      {" tolvane = DEBUG , ", "tolvane::error", lv::debug, true},
  };
  // The message names the variable, the target and the level, so the failing row can be
  // identified.
  for (const auto& c : cases) {
    EXPECT_EQ(log_filter_from(c.variable).admits(c.target, c.level), c.admitted)
        << (c.variable ? c.variable : "(absent)") << " / " << c.target << " / "
        << lv::to_string_view(c.level).data();
  }
}

// Absent gives the default's debug level, empty gives off, and "a=error,b=info" gives the more
// verbose of its two levels, info.
TEST(LogFilter, MostVerboseLevelBoundsTheLoggers) {
  EXPECT_EQ(log_filter_from(nullptr).most_verbose(), lv::debug);
  EXPECT_EQ(log_filter_from("").most_verbose(), lv::off);
  EXPECT_EQ(log_filter_from("a=error,b=info").most_verbose(), lv::info);
}

// Absent, empty or the lone 0xff byte keep colours; readable text turns them off, including "0".
TEST(LogFilter, ColoursUnlessNoColorHoldsText) {
  EXPECT_TRUE(colours_wanted(nullptr));
  EXPECT_TRUE(colours_wanted(""));
  EXPECT_TRUE(colours_wanted("\xff"));
  EXPECT_FALSE(colours_wanted("1"));
  EXPECT_FALSE(colours_wanted("0"));
}

} // namespace
} // namespace quav
