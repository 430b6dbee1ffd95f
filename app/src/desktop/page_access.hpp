#pragma once
// Which pages may use the global page object, decided natively from the page's URL
// (reported by a relay in an isolated script world) and the window's label.

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quav::desktop {

// The custom URI scheme that serves embedded pages: app://localhost/<path>.
inline constexpr std::string_view app_scheme = "app";

// One origin (scheme, host and port, as a browser compares them) whose pages may use the page
// object in the named windows. Only the origin counts: the same host on another port or under
// another scheme is another site.
struct RemoteDomainRule {
  std::string scheme;               // "http" or "https"
  std::string domain;               // host name
  std::uint16_t port = 0;           // 0 until known: no page matches
  std::vector<std::string> windows; // window labels, compared exactly
  std::vector<std::string> plugins; // plug-in names whose commands such pages may call
  bool enable_api = true;           // the program's commands and the page API

  // The origin as a page reads it from `location.origin`; the port is left out when it is the
  // scheme's default.
  std::string origin() const;
};

enum class PageOrigin { app, remote_allowed, refused };

struct PageAccess {
  std::vector<RemoteDomainRule> remote_domains;

  // The rule for a page with this URL in the window with this label.
  const RemoteDomainRule* remote_rule(std::string_view page_url, std::string_view label) const;
  PageOrigin classify(std::string_view page_url, std::string_view label) const;
  // A command call "name" from that page: app pages may call everything; remote pages
  // allowed by a rule may call the program's commands and the commands of the rule's
  // plug-ins ("plugin:<name>|<command>").
  bool allows_command(std::string_view page_url, std::string_view label,
                      std::string_view command) const;
};

// The addresses the page API may open with the system's default handler.
class ShellScope {
public:
  ShellScope() = default; // refuses everything
  explicit ShellScope(const std::string& pattern);

  bool allows(const std::string& address) const;

private:
  bool enabled_ = false;
  std::regex pattern_;
};

} // namespace quav::desktop
