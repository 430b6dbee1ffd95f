#include "desktop/updater/release.hpp"

#include <gtest/gtest.h>

namespace quav::desktop::updater {
namespace {

TEST(ReleaseUrl, RestoresBracesAndFillsPlaceholders) {
  EXPECT_EQ(release_url(
                "127.0.0.1:29402",
                "/api/releases/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D.do",
                {"linux", "x86_64", "0.3.9"}),
            "https://127.0.0.1:29402/api/releases/linux/x86_64/0.3.9.do");
}

TEST(ParseRelease, ReadsDirectAndPlatformPackages) {
  auto direct = parse_release(
      R"({"version":"v1.0.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z","url":"https://a/p","signature":"S"})",
      "linux-x86_64");
  ASSERT_TRUE(direct) << direct.error().what;
  EXPECT_EQ(direct->version.text(), "1.0.0");
  EXPECT_EQ(direct->notes, "Fixes");
  EXPECT_EQ(direct->url, "https://a/p");
  EXPECT_EQ(direct->signature, "S");

  auto platforms =
      parse_release(R"({"version":"1.0.0","notes":"N","pub_date":"2026-12-01T10:00:00.5+09:00",
      "platforms":{"windows-x86_64":{"url":"https://w","signature":"W"},
                   "linux-x86_64":{"url":"https://l","signature":"L"}}})",
                    "linux-x86_64");
  ASSERT_TRUE(platforms) << platforms.error().what;
  EXPECT_EQ(platforms->url, "https://l");
  EXPECT_EQ(platforms->signature, "L");

  auto bare =
      parse_release(R"({"version":"1.0.0","url":"https://a/p","signature":"S"})", "linux-x86_64");
  ASSERT_TRUE(bare) << bare.error().what;
  EXPECT_EQ(bare->notes, "");
}

TEST(ParseRelease, RefusesMalformedAnswers) {
  for (
      const char* body : {
          "",
          "{",
          "[]",
          R"("1.0.0")",
          R"({"notes":"N","url":"https://a","signature":"S"})",
          R"({"version":1,"url":"https://a","signature":"S"})",
          R"({"version":"one","url":"https://a","signature":"S"})",
          R"({"version":"1.0.0","notes":5,"url":"https://a","signature":"S"})",
          R"({"version":"1.0.0","pub_date":"yesterday","url":"https://a","signature":"S"})",
          R"({"version":"1.0.0","pub_date":"2026-12-01","url":"https://a","signature":"S"})",
          R"({"version":"1.0.0","url":"https://a"})",
          R"({"version":"1.0.0","signature":"S"})",
          R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"W"}}})",
          R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://l"}})",
          R"({"version":"1.0.0","platforms":[]})",
      })
    EXPECT_FALSE(parse_release(body, "linux-x86_64")) << body;
}

} // namespace
} // namespace quav::desktop::updater
