/*
 * Tests the proxy's configuration. deserialize_config turns JSON text into a Config of port, key
 * and optional mode and url. It accepts either an object or a four-element array, and rejects
 * anything else with a non-empty description. read_config reads conf/config.json under a resource
 * directory and reports each failure with one of three fixed texts. select_remote_host, get_url
 * and remote_uses_plain_http choose the upstream from the mode, and fallback_config supplies the
 * record used without a file.
 */
#include "proxy/config.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using quav::test::PrintTo;

using namespace quav::proxy;
using std::nullopt;

// The find and open texts are compared whole. The read text is only a prefix, and the parser's
// description follows it.
constexpr std::string_view text_cannot_find = "config.json 파일을 찾을 수 없습니다.";
constexpr std::string_view text_cannot_open = "config.json 파일을 열 수 없습니다.";
constexpr std::string_view text_cannot_read =
    "config.json 파일의 내용을 해석하는 중 문제가 발생했습니다: ";

// `name` is turned into the test's name by row_name.
struct Accepted {
  const char* name;
  std::string json;
  Config expected;
};

class DeserializeAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(DeserializeAccepts, GivesTheRecord) {
  auto result = deserialize_config(GetParam().json);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
}

// deeply_nested(3) gives "[[[]]]". Depth 2000 inside a skipped member is accepted, while depth
// 100000 must be rejected rather than exhaust the stack.
std::string deeply_nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Config, DeserializeAccepts,
    testing::Values(
        Accepted{"object",
                 R"({"port": 8080, "key": "k", "mode": "test", "url": "h:1"})",
                 {8080, "k", "test", "h:1"}},
        Accepted{"port_and_key_only", R"({"key":"k","port":1})", {1, "k", nullopt, nullopt}},
        Accepted{"nulls_are_absent",
                 R"({"port":1,"key":"","mode":null,"url":null})",
                 {1, "", nullopt, nullopt}},
        Accepted{"empty_strings_are_present",
                 R"({"port":1,"key":"","mode":"","url":""})",
                 {1, "", "", ""}},
        Accepted{"array",
                 R"([26104, "key", null, "10.0.0.1:80"])",
                 {26104, "key", nullopt, "10.0.0.1:80"}},
        Accepted{"other_members_skipped_even_repeated",
                 R"({"Port": 5, "x": {"a": [1, {"b": null}]}, "x": 2, "port": 0, "key": "k"})",
                 {0, "k", nullopt, nullopt}},
        Accepted{"deep_member_skipped",
                 R"({"deep": )" + deeply_nested(2000) + R"(, "port": 1, "key": "k"})",
                 {1, "k", nullopt, nullopt}},
        Accepted{"largest_port",
                 R"({"port": 18446744073709551615, "key": "k"})",
                 {18446744073709551615ull, "k", nullopt, nullopt}},
        Accepted{"escapes_decoded",
                 R"({"port": 1, "key": "a\u0001\"\\\uD83D\uDE00"})",
                 {1, "a\x01\"\\\xF0\x9F\x98\x80", nullopt, nullopt}},
        Accepted{"whitespace_around",
                 " \t\r\n{\"port\":1,\"key\":\"k\"} \n\t\r ",
                 {1, "k", nullopt, nullopt}}),
    quav::test::row_name);

struct Rejected {
  const char* name;
  std::string json;
};

class DeserializeRejects : public testing::TestWithParam<Rejected> {};

// Only that a description exists is checked here, not its wording.
TEST_P(DeserializeRejects, WithADescription) {
  auto result = deserialize_config(GetParam().json);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
}

// Known members may not repeat, even as two nulls, though unknown ones may. The port must be a
// plain non-negative integer below 2^64, so -0, 1.0, 1e3, a quoted number and 2^64 all fail. Also
// rejected are a null key, a non-string mode, raw control bytes, an array of other than four
// elements, trailing commas, any text after the value (a comment included), single quotes, invalid
// UTF-8 and a leading byte order mark.
INSTANTIATE_TEST_SUITE_P(
    Config, DeserializeRejects,
    testing::Values(
        Rejected{"empty", ""}, Rejected{"blanks", "  \n "},
        Rejected{"byte_order_mark", "\xEF\xBB\xBF{\"port\":1,\"key\":\"k\"}"},
        Rejected{"scalar", "1"}, Rejected{"string", R"("x")"},
        Rejected{"missing_port", R"({"key":"k"})"}, Rejected{"missing_key", R"({"port":1})"},
        Rejected{"port_only_in_other_case", R"({"Port":1,"key":"k"})"},
        Rejected{"duplicate_null_mode", R"({"port":1,"key":"k","mode":null,"mode":null})"},
        Rejected{"duplicate_port", R"({"port":1,"port":1,"key":"k"})"},
        Rejected{"negative", R"({"port":-1,"key":"k"})"},
        Rejected{"negative_zero", R"({"port":-0,"key":"k"})"},
        Rejected{"fraction", R"({"port":1.0,"key":"k"})"},
        Rejected{"exponent", R"({"port":1e3,"key":"k"})"},
        Rejected{"too_large", R"({"port":18446744073709551616,"key":"k"})"},
        Rejected{"quoted_port", R"({"port":"1","key":"k"})"},
        Rejected{"null_key", R"({"port":1,"key":null})"},
        Rejected{"numeric_mode", R"({"port":1,"key":"k","mode":1})"},
        Rejected{"raw_control_in_key", "{\"port\":1,\"key\":\"a\x01\"}"},
        Rejected{"three_elements", R"([1,"k",null])"},
        Rejected{"five_elements", R"([1,"k",null,null,null])"},
        Rejected{"trailing_comma_in_array", R"([1,"k",null,null,])"},
        Rejected{"trailing_comma_in_object", R"({"port":1,"key":"k",})"},
        Rejected{"second_value", R"({"port":1,"key":"k"} {})"},
        Rejected{"trailing_byte", R"({"port":1,"key":"k"}x)"},
        Rejected{"comment", R"({"port":1,"key":"k"} // c)"},
        Rejected{"single_quotes", R"({'port':1,'key':'k'})"},
        Rejected{"invalid_utf8", "{\"port\":1,\"key\":\"\xFF\"}"},
        Rejected{"nesting_that_would_exhaust_the_stack",
                 R"({"deep": )" + deeply_nested(100000) + R"(, "port": 1, "key": "k"})"}),
    quav::test::row_name);

TEST(DeserializeConfig, NamesTheRecordAndTheCountInItsDescriptions) {
  EXPECT_NE(deserialize_config("true").error().find("struct Config"), std::string::npos);
  EXPECT_NE(deserialize_config("[1]").error().find("struct Config with 4 elements"),
            std::string::npos);
  EXPECT_NE(deserialize_config("\n  {").error().find("line 2"), std::string::npos);
}

// The directory name includes the process id and the test's name, so concurrent runs and different
// tests never share one. It is removed before use in case an earlier run left it behind.
class ReadConfig : public testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quav-config-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the content's bytes exactly as given.
  void write(const std::string& content) {
    std::filesystem::create_directories(dir_ / "conf");
    std::ofstream(dir_ / "conf" / "config.json", std::ios::binary) << content;
  }

  std::filesystem::path dir_;
};

TEST_F(ReadConfig, ReadsTheFileUnderConf) {
  // Longer than the read buffer, so the text arrives in several pieces.
  write(R"({"filler": ")" + std::string(20000, 'x') + R"(", "port": 8080, "key": "k"})");
  auto result = read_config(dir_);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The port is unsigned, hence the `u` on the expected value.
  EXPECT_EQ(result->port, 8080u);
}

// With no resource directory there is nothing to look in, which is the "cannot find" case rather
// than "cannot open".
TEST_F(ReadConfig, NoResourceDirectoryCannotBeFound) {
  EXPECT_EQ(read_config(std::nullopt).error(), text_cannot_find);
}

// Both a missing file and a directory standing at the file's path give the same "cannot open"
// text.
TEST_F(ReadConfig, MissingFileOrDirectoryCannotBeOpened) {
  EXPECT_EQ(read_config(dir_).error(), text_cannot_open);
  std::filesystem::create_directories(dir_ / "conf" / "config.json");
  EXPECT_EQ(read_config(dir_).error(), text_cannot_open);
}

// The byte after the object makes the content invalid. The result is the prefix followed by a
// description, so it must be longer than the prefix alone.
TEST_F(ReadConfig, BadContentGivesThePrefixAndTheDescription) {
  write("{\"port\":1,\"key\":\"k\"} x");
  auto error = read_config(dir_).error();
  ASSERT_TRUE(error.starts_with(text_cannot_read));
  EXPECT_GT(error.size(), text_cannot_read.size());
}

// size() counts UTF-8 bytes, and each Hangul syllable takes three of them, so these lengths differ
// from the number of characters shown.
TEST(ErrorTexts, HaveTheirByteLengths) {
  EXPECT_EQ(text_cannot_find.size(), 46u);
  EXPECT_EQ(text_cannot_open.size(), 43u);
  EXPECT_EQ(text_cannot_read.size(), 79u);
}

struct HostCase {
  const char* name;
  std::optional<std::string> mode;
  std::optional<std::string> url;
  std::string host;
  bool plain_http;
};

class RemoteHost : public testing::TestWithParam<HostCase> {};

// get_url is expected to give the same host as select_remote_host for every row.
TEST_P(RemoteHost, FollowsTheMode) {
  Config config{1, "", GetParam().mode, GetParam().url};
  EXPECT_EQ(select_remote_host(config), GetParam().host);
  EXPECT_EQ(get_url(config), GetParam().host);
  EXPECT_EQ(remote_uses_plain_http(config), GetParam().plain_http);
}

// The mode is compared exactly, so case and blanks matter. "test" uses QUAV_TEST_HOST and ignores
// url. "dev" uses url as written, blanks included, or QUAV_DEV_ADDRESS when url is absent or
// empty, and is the only mode on plain http. Anything else, including "Test" and " dev", falls to
// the production host.
INSTANTIATE_TEST_SUITE_P(
    Config, RemoteHost,
    testing::Values(HostCase{"test_ignores_url", "test", "h:1", QUAV_TEST_HOST, false},
                    HostCase{"dev_url", "dev", " h:1 ", " h:1 ", true},
                    HostCase{"dev_without_url", "dev", nullopt, QUAV_DEV_ADDRESS, true},
                    HostCase{"dev_empty_url", "dev", "", QUAV_DEV_ADDRESS, true},
                    HostCase{"absent", nullopt, "h:1", QUAV_PRODUCTION_HOST, false},
                    HostCase{"empty", "", "", QUAV_PRODUCTION_HOST, false},
                    HostCase{"other_case", "Test", nullopt, QUAV_PRODUCTION_HOST, false},
                    HostCase{"blanks", " dev", "h:1", QUAV_PRODUCTION_HOST, false}),
    quav::test::row_name);

// The fallback has an empty key, and an empty mode and url that are present. Since the mode is
// neither "test" nor "dev", production is chosen.
TEST(FallbackConfig, ListensOn26104AndChoosesProduction) {
  auto config = fallback_config();
  EXPECT_EQ(config, (Config{26104, "", "", ""}));
  EXPECT_EQ(select_remote_host(config), QUAV_PRODUCTION_HOST);
}

} // namespace
