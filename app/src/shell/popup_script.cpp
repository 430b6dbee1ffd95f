#include "shell/popup.hpp"

#include <utility>

namespace quav::shell {
namespace {

constexpr std::string_view indent = "                                ";
constexpr std::string_view member_indent = "                                    ";
constexpr std::string_view closing_indent = "                            ";

constexpr std::string_view line_separator = "\xE2\x80\xA8";      // U+2028
constexpr std::string_view paragraph_separator = "\xE2\x80\xA9"; // U+2029

// Inside '...' the literal must hold the field exactly: escape what would end the literal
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

std::string build_popup_script(std::uint64_t port, const proxy::PopupRequest& request) {
  // The target loses its first "/openpopup", wherever it stands.
  std::string uri = request.target;
  constexpr std::string_view prefix = "/openpopup";
  if (const auto at = uri.find(prefix); at != std::string::npos)
    uri.erase(at, prefix.size());

  std::string script = "\n";
  script.append(indent).append("const port = ").append(std::to_string(port)).append(";\n\n");
  script.append(indent).append("window.__POPUP_REQUEST__ = {\n");
  script.append(member_indent).append("port: port,\n");
  // Each field is its own literal: nothing in one can reach another.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"host", request.host}, {"method", request.method}, {"uri", uri}, {"body", request.body}};
  for (const auto& [name, value] : fields) {
    script.append(member_indent).append(name).append(": '");
    append_single_quoted_body(script, value);
    script.append(name == "body" ? "'\n" : "',\n");
  }
  script.append(indent).append("};\n");
  script.append(closing_indent);
  return script;
}

} // namespace quav::shell
