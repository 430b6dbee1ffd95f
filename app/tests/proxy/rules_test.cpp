// The text rules of the proxy: cookie rewriting, form bodies and the popup message.

#include "proxy/form_urlencoded.hpp"
#include "proxy/host_rewrite.hpp"
#include "proxy/popup_routes.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

namespace {

using quav::test::PrintTo;

using namespace quav::proxy;

// `name` is what `row_name` uses to name each instance of the suite.
struct CookieCase {
  const char* name;
  std::string from_remote;
  std::string to_client;
};

class SetCookieRule : public testing::TestWithParam<CookieCase> {};

TEST_P(SetCookieRule, RewritesTheValue) {
  EXPECT_EQ(rewrite_set_cookie(GetParam().from_remote), GetParam().to_client);
}

// Only the exact token "Secure" after ";" or "; " is removed, and SameSite=None turns into Lax
// only when that removal happened. Lower-case "secure", a double space, a lone "Secure" and
// SameSite=None without Secure are all left as they are. The match is on text, so "Secure; "
// inside a value goes too.
INSTANTIATE_TEST_SUITE_P(
    Proxy, SetCookieRule,
    testing::Values(CookieCase{"secure_same_site_none", "a=1; Path=/; SameSite=None; Secure",
                               "a=1; Path=/; SameSite=Lax"},
                    CookieCase{"secure_http_only_same_site_none",
                               "b=2; Path=/; Secure; HttpOnly; SameSite=None",
                               "b=2; Path=/; HttpOnly; SameSite=Lax"},
                    CookieCase{"without_spaces", "a=1;Secure;SameSite=None", "a=1;SameSite=Lax"},
                    CookieCase{"secure_then_http_only", "a=1; Secure;HttpOnly", "a=1;HttpOnly"},
                    CookieCase{"same_site_none_only", "a=1; SameSite=None", "a=1; SameSite=None"},
                    CookieCase{"lower_case_secure", "a=1; Path=/; secure", "a=1; Path=/; secure"},
                    CookieCase{"secure_as_value", "c=Secure; Path=/", "c=Path=/"},
                    CookieCase{"two_spaces", "a=1;  Secure", "a=1;  Secure"},
                    CookieCase{"secure_alone", "Secure", "Secure"},
                    CookieCase{"secure_last", "a=1; Secure", "a=1"}),
    quav::test::row_name);

// After a match the scan resumes past it, so "aaa" gives "ba" rather than "bb". An empty
// replacement simply deletes the match.
TEST(ReplaceAll, ScansLeftToRightWithoutOverlaps) {
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("https://r:1/p?u=r:1/q", "r:1", "l:2"), "https://l:2/p?u=l:2/q");
  EXPECT_EQ(replace_all("https://r:1/p", "r:1", ""), "https:///p");
}

struct FormCase {
  const char* name;
  std::string body;
  std::string json;
};

class FormBody : public testing::TestWithParam<FormCase> {};

TEST_P(FormBody, BecomesAJsonObject) {
  EXPECT_EQ(form_fields_json(parse_form_fields(GetParam().body)), GetParam().json);
}

// Empty fields between "&" are skipped. A key without "=" gets an empty value, and the value keeps
// any later "=". Malformed percent escapes yield replacement characters, and a trailing "%" or a
// "%zz" stays literal. A decoded "%2B" stays "+", while a raw "+" becomes a space.
INSTANTIATE_TEST_SUITE_P(
    Proxy, FormBody,
    testing::Values(
        FormCase{"repeated_key_and_plus", "a=1&b=x+y&a=2", R"({"a": "2", "b": "x y"})"},
        FormCase{"empty", "", "{}"}, FormCase{"empty_fields", "&&a&=v&", R"({"a": "", "": "v"})"},
        FormCase{"escaped_quote_backslash_newline", "q=%22%5C%0A", R"({"q": "\"\\\n"})"},
        FormCase{"utf8_and_escaped_plus", "k=%ED%95%9C%2B+", "{\"k\": \"\xED\x95\x9C+ \"}"},
        FormCase{"invalid_escapes", "bad=%FF%E0%80z%",
                 "{\"bad\": \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz%\"}"},
        FormCase{"equals_in_value", "a=b=c&%zz=1", R"({"a": "b=c", "%zz": "1"})"}),
    quav::test::row_name);

// The fields are joined as they are, with no escaping, and the structured request is returned
// alongside the text.
TEST(PopupMessage, JoinsTheSegmentsUnescapedAndCarriesTheRequest) {
  const PopupRequest request{"GET", "/openpopup/view.do?id=7", "localhost:26104", ""};
  const auto message = popup_page_message(request);
  EXPECT_EQ(
      message.text,
      "popup-open $|$method:GET$|$uri:/openpopup/view.do?id=7$|$host:localhost:26104$|$body:");
  EXPECT_EQ(message.popup, request);
}

} // namespace
