/*
 * Checks that second_instance_line joins the program name, a bracketed list of double-quoted
 * arguments and the working directory with ", ".
 */
#include "shell/second_instance.hpp"

#include <gtest/gtest.h>

namespace quav::shell {
namespace {

TEST(SecondInstance, LineQuotesAndEscapesEachArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string_view cwd;
    std::string_view line;
  };
  const Case cases[] = {
      {{"/usr/bin/quav-proxy", "a", "b"},
       "/tmp/D",
       R"(quav-proxy, ["/usr/bin/quav-proxy", "a", "b"], /tmp/D)"},
      {{}, "/", "quav-proxy, [], /"},
      {{"say \"hi\"", "back\\slash"}, "/d", R"(quav-proxy, ["say \"hi\"", "back\\slash"], /d)"},
      {{"line\nbreak\ttab\r", std::string("nul\0x", 5), "\x01"},
       "/d",
       R"(quav-proxy, ["line\nbreak\ttab\r", "nul\0x", "\u{1}"], /d)"},
      {{"한글", "it's"}, "/홈 dir/\"q\"", R"(quav-proxy, ["한글", "it's"], /홈 dir/"q")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(second_instance_line("quav-proxy", c.args, c.cwd), c.line);
}

} // namespace
} // namespace quav::shell
