// The text rules of the proxy: cookie rewriting, form bodies and the popup message.

#include "proxy/form_urlencoded.hpp"
#include "proxy/host_rewrite.hpp"
#include "proxy/popup_routes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quav::proxy;

struct CookieCase {
  std::string from_remote;
  std::string to_client;
};

class SetCookieRule : public testing::TestWithParam<CookieCase> {};

TEST_P(SetCookieRule, RewritesTheValue) {
  EXPECT_EQ(rewrite_set_cookie(GetParam().from_remote), GetParam().to_client);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, SetCookieRule,
    testing::Values(CookieCase{"a=1; Path=/; SameSite=None; Secure", "a=1; Path=/; SameSite=Lax"},
                    CookieCase{"b=2; Path=/; Secure; HttpOnly; SameSite=None",
                               "b=2; Path=/; HttpOnly; SameSite=Lax"},
                    CookieCase{"a=1;Secure;SameSite=None", "a=1;SameSite=Lax"},
                    CookieCase{"a=1; Secure;HttpOnly", "a=1;HttpOnly"},
                    CookieCase{"a=1; SameSite=None", "a=1; SameSite=None"},
                    CookieCase{"a=1; Path=/; secure", "a=1; Path=/; secure"},
                    CookieCase{"c=Secure; Path=/", "c=Path=/"},
                    CookieCase{"a=1;  Secure", "a=1;  Secure"}, CookieCase{"Secure", "Secure"},
                    CookieCase{"a=1; Secure", "a=1"}));

TEST(ReplaceAll, ScansLeftToRightWithoutOverlaps) {
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("https://r:1/p?u=r:1/q", "r:1", "l:2"), "https://l:2/p?u=l:2/q");
  EXPECT_EQ(replace_all("https://r:1/p", "r:1", ""), "https:///p");
}

struct FormCase {
  std::string body;
  std::string json;
};

class FormBody : public testing::TestWithParam<FormCase> {};

TEST_P(FormBody, BecomesAJsonObject) {
  EXPECT_EQ(form_fields_json(parse_form_fields(GetParam().body)), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, FormBody,
    testing::Values(FormCase{"a=1&b=x+y&a=2", R"({"a": "2", "b": "x y"})"}, FormCase{"", "{}"},
                    FormCase{"&&a&=v&", R"({"a": "", "": "v"})"},
                    FormCase{"q=%22%5C%0A", R"({"q": "\"\\\n"})"},
                    FormCase{"k=%ED%95%9C%2B+", "{\"k\": \"\xED\x95\x9C+ \"}"},
                    FormCase{"bad=%FF%E0%80z%", "{\"bad\": \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz%\"}"},
                    FormCase{"a=b=c&%zz=1", R"({"a": "b=c", "%zz": "1"})"}));

TEST(PopupMessage, JoinsTheSegmentsUnescapedAndCarriesTheRequest) {
  const PopupRequest request{"GET", "/openpopup/view.do?id=7", "localhost:26104", ""};
  const auto message = popup_page_message(request);
  EXPECT_EQ(
      message.text,
      "popup-open $|$method:GET$|$uri:/openpopup/view.do?id=7$|$host:localhost:26104$|$body:");
  EXPECT_EQ(message.popup, request);
}

} // namespace
