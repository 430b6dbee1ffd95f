#include "shell/popup.hpp"

namespace quav::shell {
namespace {

// The script's template, in three parts around the port and the message.
constexpr std::string_view script_before_port = "\n"
                                                "                                const port = ";
constexpr std::string_view script_before_message =
    ";\n"
    "                                const reqString = '";
constexpr std::string_view script_after_message =
    "';\n"
    "                                const request = reqString.split('$|$');\n"
    "\n"
    "                                const method = request[1].replace('method:', '');\n"
    "                                const uri = request[2].replace('uri:', "
    "'').replace('/openpopup', '');\n"
    "                                const host = request[3].replace('host:', '');\n"
    "                                const body = request[4].replace('body:', '');\n"
    "\n"
    "                                window.__POPUP_REQUEST__ = {\n"
    "                                    port: port,\n"
    "                                    host: host,\n"
    "                                    method: method,\n"
    "                                    uri: uri,\n"
    "                                    body: body\n"
    "                                };\n"
    "                            ";

constexpr std::string_view line_separator = "\xE2\x80\xA8";      // U+2028
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9"; // U+2029

// Inside '...' the literal must hold the message exactly: escape what would end the literal
// or the line (U+2028 and U+2029 end a line in older script engines).
void append_single_quoted_body(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(line_separator)) {
      out += "\\u2028";
      i += line_separator.size() - 1;
      continue;
    }
    if (rest.starts_with(paragraph_separator)) {
      out += "\\u2029";
      i += paragraph_separator.size() - 1;
      continue;
    }
    switch (const char c = text[i]) {
    case '\\':
      out += "\\\\";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
    }
  }
}

} // namespace

std::string build_popup_script(std::uint64_t port, std::string_view message) {
  std::string script;
  script.reserve(script_before_port.size() + script_before_message.size() +
                 script_after_message.size() + message.size() + 32);
  script += script_before_port;
  script += std::to_string(port);
  script += script_before_message;
  append_single_quoted_body(script, message);
  script += script_after_message;
  return script;
}

} // namespace quav::shell
