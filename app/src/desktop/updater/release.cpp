/*
 * Builds the release endpoint's URL from a template and turns the endpoint's JSON answer into a
 * Release. release_url restores percent-encoded braces before it substitutes the placeholders.
 * parse_release requires a semantic version and accepts optional text notes. It checks pub_date
 * but does not keep it, and it takes url and signature either from the root or from the platforms
 * entry for the given platform.
 */
#include "desktop/updater/release.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <regex>

namespace quav::desktop::updater {
namespace json = boost::json;
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool is_rfc3339(const std::string& text) {
  static const std::regex pattern(
      R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  return std::regex_match(text, pattern);
}

// Null when the key is missing or its value is not a string.
const json::string* string_member(const json::object& object, std::string_view key) {
  auto* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

} // namespace

std::string release_url(std::string_view host, std::string_view path_template,
                        const ReleaseQuery& query) {
  std::string path(path_template);
  // Braces come back first because the placeholders are matched in plain form:
  // "%7B%7Btarget%7D%7D" becomes "{{target}}" and then, for example, "linux".
  replace_all(path, "%7B", "{");
  replace_all(path, "%7D", "}");
  replace_all(path, "{{target}}", query.target);
  replace_all(path, "{{arch}}", query.arch);
  replace_all(path, "{{current_version}}", query.current_version);
  return "https://" + std::string(host) + path;
}

Result<Release> parse_release(std::string_view body, std::string_view platform) {
  boost::system::error_code ec;
  auto document = json::parse(body, ec);
  if (ec || !document.is_object())
    return Problem{"the release answer is not a JSON object"};
  const auto& root = document.get_object();

  Release release;
  auto* version = string_member(root, "version");
  if (!version)
    return Problem{"the release answer has no version"};
  auto parsed = Version::parse(*version);
  if (!parsed)
    return Problem{"the release version is not a semantic version: " + std::string(*version)};
  release.version = *parsed;

  // A null notes or pub_date value is treated like a missing one.
  if (auto* notes = root.if_contains("notes"); notes && !notes->is_null()) {
    if (!notes->is_string())
      return Problem{"the release notes are not text"};
    release.notes = notes->get_string();
  }
  if (auto* date = root.if_contains("pub_date"); date && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(std::string(date->get_string())))
      return Problem{"the release date is not an RFC 3339 date"};
  }

  const json::object* package = &root;
  // Once platforms is present, only its entry for `platform` is used, and any url and signature at
  // the root are ignored.
  if (auto* platforms = root.if_contains("platforms")) {
    auto* entry = platforms->is_object() ? platforms->get_object().if_contains(platform) : nullptr;
    if (!entry || !entry->is_object())
      return Problem{"the release has no package for " + std::string(platform)};
    package = &entry->get_object();
  }
  auto* url = string_member(*package, "url");
  auto* signature = string_member(*package, "signature");
  if (!url || !signature)
    return Problem{"the release package has no url or no signature"};
  release.url = *url;
  release.signature = *signature;
  return release;
}

} // namespace quav::desktop::updater
