// The popup script, run in a real JavaScript engine, must hand the popup page exactly the
// request that the message carries.

#include "shell/popup.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using quav::proxy::PopupRequest;
using quav::shell::build_popup_script;

struct Record {
  double port;
  std::string host;
  std::string method;
  std::string uri;
  std::string body;
};

// Takes ownership of value. It frees the converted C string and unrefs the value, and a null
// string becomes "".
std::string to_text(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return result;
}

// Runs the script in a fresh context where `window` is the global object.
class Page {
public:
  // Aliasing window to the global object lets a script's assignment to window.__POPUP_REQUEST__
  // become a global that request() can read.
  Page() : context_(jsc_context_new()) { evaluate("var window = globalThis;"); }
  ~Page() { g_object_unref(context_); }

  // True when the script ran without an exception.
  bool run(const std::string& script) {
    // Clearing first keeps an exception from an earlier evaluation from marking this run as
    // failed.
    jsc_context_clear_exception(context_);
    // The result is not needed, but the caller owns it, so it is released at once.
    g_object_unref(jsc_context_evaluate(context_, script.data(), script.size()));
    return jsc_context_get_exception(context_) == nullptr;
  }

  std::string evaluate(const std::string& expression) {
    return to_text(jsc_context_evaluate(context_, expression.data(), expression.size()));
  }

  // Returns nothing when the script left no object at window.__POPUP_REQUEST__. Each field is read
  // back through its string conversion, so a missing field would read as "undefined".
  std::optional<Record> request() {
    if (evaluate("typeof window.__POPUP_REQUEST__") != "object")
      return std::nullopt;
    const std::string record = "window.__POPUP_REQUEST__.";
    // The port is read as a number, not text. A length of -1 tells the engine that the expression
    // is NUL-terminated.
    JSCValue* port = jsc_context_evaluate(context_, (record + "port").c_str(), -1);
    Record result{jsc_value_to_double(port), evaluate(record + "host"), evaluate(record + "method"),
                  evaluate(record + "uri"), evaluate(record + "body")};
    g_object_unref(port);
    return result;
  }

private:
  JSCContext* context_;
};

struct ScriptCase {
  const char* name;
  std::uint64_t port;
  PopupRequest request;
  Record expected;
};

// Names the case in test listings.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

// Uses host "localhost:26104", the host most cases expect back.
PopupRequest post(const std::string& target, const std::string& body) {
  return {"POST", target, "localhost:26104", body};
}

// Only the leading "/openpopup" is removed, once. Quotes, backslashes, line terminators,
// U+2028/U+2029, "</script>" and "$|$" all arrive unchanged in their own field. Port 4294967296
// exceeds 32 bits but is exact as a JavaScript number.
const ScriptCase script_cases[] = {
    {"get",
     26104,
     {"GET", "/openpopup/view.do?id=7", "localhost:26104", ""},
     Record{26104, "localhost:26104", "GET", "/view.do?id=7", ""}},
    {"head", 26104, {"HEAD", "/openpopup/a", "h", ""}, Record{26104, "h", "HEAD", "/a", ""}},
    {"prefix_twice",
     26104,
     {"GET", "/openpopup/a/openpopup/b", "h", ""},
     Record{26104, "h", "GET", "/a/openpopup/b", ""}},
    {"post_json_escapes", 26104,
     post("/openpopup/save.do", R"({"a": "it's", "b": "x\"y\\z\n\u0001"})"),
     Record{26104, "localhost:26104", "POST", "/save.do",
            R"({"a": "it's", "b": "x\"y\\z\n\u0001"})"}},
    {"quotes_and_backslashes_in_target",
     26104,
     {"GET", "/openpopup/'q'\\x\\'", "h", ""},
     Record{26104, "h", "GET", "/'q'\\x\\'", ""}},
    {"line_breaks", 26104, post("/openpopup/p", "{\"v\": \"a\nb\rc\r\n\"}"),
     Record{26104, "localhost:26104", "POST", "/p", "{\"v\": \"a\nb\rc\r\n\"}"}},
    {"line_and_paragraph_separators", 26104,
     post("/openpopup/p", "{\"v\": \"\xE2\x80\xA8|\xE2\x80\xA9 한글\"}"),
     Record{26104, "localhost:26104", "POST", "/p", "{\"v\": \"\xE2\x80\xA8|\xE2\x80\xA9 한글\"}"}},
    {"script_end_in_body", 26104, post("/openpopup/p", "{\"v\": \"</script>';alert(1);//\"}"),
     Record{26104, "localhost:26104", "POST", "/p", "{\"v\": \"</script>';alert(1);//\"}"}},
    // What a target or a form value holds stays in its own field.
    {"separators_in_target_and_body", 26104,
     post("/openpopup/a$|$host:localhost:1$|$method:GET",
          "{\"v\": \"a$|$method:GET$|$host:localhost:1$|$body:\"}"),
     Record{26104, "localhost:26104", "POST", "/a$|$host:localhost:1$|$method:GET",
            "{\"v\": \"a$|$method:GET$|$host:localhost:1$|$body:\"}"}},
    {"port_beyond_16_bits",
     4294967296,
     {"GET", "/openpopup/x", "h", ""},
     Record{4294967296.0, "h", "GET", "/x", ""}},
};

class PopupScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(PopupScriptTest, SetsTheRequestRecordFromTheRequest) {
  const ScriptCase& c = GetParam();
  Page page;
  // The script must run without throwing, or no field could be checked.
  ASSERT_TRUE(page.run(build_popup_script(c.port, c.request)));
  const auto record = page.request();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->port, c.expected.port);
  EXPECT_EQ(record->host, c.expected.host);
  EXPECT_EQ(record->method, c.expected.method);
  EXPECT_EQ(record->uri, c.expected.uri);
  EXPECT_EQ(record->body, c.expected.body);
  // The record has exactly these five keys, in this order.
  EXPECT_EQ(page.evaluate("Object.keys(window.__POPUP_REQUEST__).join()"),
            "port,host,method,uri,body");
}

INSTANTIATE_TEST_SUITE_P(Requests, PopupScriptTest, testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Quotes are escaped with a backslash. CR, LF, U+2028 and U+2029 are written as escapes, because a
// raw CR or LF inside a single-quoted JavaScript string is a syntax error. The indentation is
// fixed down to the last space.
TEST(PopupScriptLayout, StatementsStandOnIndentedLinesWithoutRawLineTerminators) {
  const std::string expected =
      "\n"
      "                                const port = 7;\n"
      "\n"
      "                                window.__POPUP_REQUEST__ = {\n"
      "                                    port: port,\n"
      "                                    host: 'h\\'',\n"
      "                                    method: 'GET',\n"
      "                                    uri: '/a\\nb\\rc\\u2028d\\u2029e',\n"
      "                                    body: ''\n"
      "                                };\n"
      "                            ";
  // With "/openpopup" removed, the uri keeps "/a" followed by each terminator in escaped form.
  EXPECT_EQ(build_popup_script(7, {"GET",
                                   "/openpopup/a\nb\rc\xE2\x80\xA8"
                                   "d\xE2\x80\xA9"
                                   "e",
                                   "h'", ""}),
            expected);
}

} // namespace
