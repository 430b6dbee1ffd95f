/*
 * Page access is decided by parsing the page URL into a lower-cased scheme, host and port. That
 * origin is compared with the embedded app origin and with the remote-domain rules. classify picks
 * the kind of page, remote_rule finds the matching rule, and allows_command adds the plug-in check
 * for remote pages. Shell addresses are checked separately against a regular expression.
 */
#include "desktop/page_access.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace quav::desktop {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port; // the scheme's default when the URL names none
};

std::string lower(std::string text) {
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Schemes other than http and https get port 0, and no rule matches it because remote_rule skips
// rules whose port is 0.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http")
    return 80;
  if (scheme == "https")
    return 443;
  return 0;
}

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed)
    return std::nullopt;
  auto scheme = lower(std::string(parsed->scheme()));
  const auto port = parsed->port().empty() ? default_port(scheme) : parsed->port_number();
  return Origin{std::move(scheme), lower(parsed->encoded_host().decode()), port};
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::string RemoteDomainRule::origin() const {
  auto text = scheme + "://" + domain;
  if (port != default_port(scheme))
    text += ":" + std::to_string(port);
  return text;
}

const RemoteDomainRule* PageAccess::remote_rule(std::string_view page_url,
                                                std::string_view label) const {
  const auto origin = origin_of(page_url);
  if (!origin)
    return nullptr;
  for (const auto& rule : remote_domains) {
    if (rule.port != 0 && rule.port == origin->port && rule.scheme == origin->scheme &&
        rule.domain == origin->host && contains(rule.windows, label))
      return &rule;
  }
  return nullptr;
}

PageOrigin PageAccess::classify(std::string_view page_url, std::string_view label) const {
  const auto origin = origin_of(page_url);
  if (!origin)
    return PageOrigin::refused;
  // App pages count only on the host localhost; any other host under the app scheme is refused.
  if (origin->scheme == app_scheme)
    return origin->host == "localhost" ? PageOrigin::app : PageOrigin::refused;
  const auto* rule = remote_rule(page_url, label);
  return rule && rule->enable_api ? PageOrigin::remote_allowed : PageOrigin::refused;
}

bool PageAccess::allows_command(std::string_view page_url, std::string_view label,
                                std::string_view command) const {
  switch (classify(page_url, label)) {
  case PageOrigin::app:
    return true;
  case PageOrigin::refused:
    return false;
  case PageOrigin::remote_allowed:
    break;
  }
  constexpr std::string_view plugin_prefix = "plugin:";
  // Commands without the plug-in prefix are the program's own, and they are allowed for any remote
  // page that a rule enables.
  if (!command.starts_with(plugin_prefix))
    return true;
  const auto rest = command.substr(plugin_prefix.size());
  // For "plugin:autostart|enable", rest is "autostart|enable" and plugin is "autostart"; without a
  // bar the whole rest is the name. The rule dereferenced below is non-null because classify just
  // found it.
  const auto plugin = rest.substr(0, rest.find('|'));
  return contains(remote_rule(page_url, label)->plugins, plugin);
}

ShellScope::ShellScope(const std::string& pattern)
    : enabled_(true), pattern_(pattern, std::regex::ECMAScript) {}

bool ShellScope::allows(const std::string& address) const {
  // regex_search matches anywhere in the address unless the pattern is anchored.
  return enabled_ && std::regex_search(address, pattern_);
}

} // namespace quav::desktop
