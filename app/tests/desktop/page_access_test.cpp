/*
 * Checks how PageAccess judges a page by its URL, the label of its window and the command it
 * calls, and how ShellScope matches addresses against a regular expression. program_access builds
 * one remote entry: http on localhost, port 26104, three window labels and the plugin "dialog".
 * Both PageAccess tests share it. In these cases, app pages on localhost may call anything in any
 * window. A remote page must match the scheme, host, port and a listed label exactly, and may call
 * only plugins that are listed.
 */
#include "desktop/page_access.hpp"

#include <gtest/gtest.h>

namespace quav::desktop {
namespace {

// A fresh copy per call, so a test can change its copy (as ClassifiesOrigins does with the port)
// without touching the other tests.
PageAccess program_access() {
  PageAccess access;
  access.remote_domains.push_back({.scheme = "http",
                                   .domain = "localhost",
                                   .port = 26104,
                                   .windows = {"quav-login", "popup", "popup2"},
                                   .plugins = {"dialog"}});
  return access;
}

struct AccessCase {
  std::string_view url;
  std::string_view label;
  std::string_view command;
  bool allowed;
};

TEST(PageAccess, EmbeddedPagesAndTheProxysOriginInNamedWindowsOnly) {
  const auto access = program_access();
  const AccessCase cases[] = {
      {"app://localhost/index.html", "main", "get_url", true},
      {"app://localhost/index.html", "anything", "plugin:autostart|enable", true},
      {"app://elsewhere/index.html", "main", "get_module_key", false},
      {"http://localhost:26104/login.do", "quav-login", "get_url", true},
      {"http://LOCALHOST:26104/view.do?id=7", "popup", "get_module_key", true},
      {"http://user@localhost:26104/", "popup2", "get_module_key", true},
      // "localhost" of another origin: another port, scheme or the default port.
      {"http://localhost:26105/", "popup", "get_module_key", false},
      {"http://localhost/", "popup", "get_module_key", false},
      {"https://localhost:26104/", "popup", "get_module_key", false},
      {"ws://localhost:26104/", "popup2", "get_module_key", false},
      {"http://localhost:026104/", "popup", "get_module_key", true},
      {"http://localhost:26104/login.do", "main", "get_url", false},
      {"http://localhost:26104/login.do", "popup3", "get_url", false},
      {"http://localhost:26104/login.do", "Popup", "get_url", false},
      {"http://127.0.0.1:26104/login.do", "popup", "get_url", false},
      {"http://localhost.example.com/", "popup", "get_url", false},
      {"http://evil.example/?localhost", "popup", "get_url", false},
      {"http://localhost:26104/x", "popup", "plugin:autostart|enable", false},
      {"http://localhost:26104/x", "popup", "plugin:dialog|open", true},
      {"not a url", "main", "get_url", false},
      {"file:///etc/passwd", "main", "get_url", false},
  };
  // The message carries the URL, label and command, so a failing row can be told apart from the
  // others.
  for (const auto& c : cases)
    EXPECT_EQ(access.allows_command(c.url, c.label, c.command), c.allowed)
        << c.url << " in " << c.label << " calling " << c.command;
}

// classify gives app for embedded pages and remote_allowed only for a listed origin in a listed
// window. With no remote entries everything remote is refused.
TEST(PageAccess, ClassifiesOrigins) {
  const auto access = program_access();
  EXPECT_EQ(access.classify("app://localhost/popup.html", "popup"), PageOrigin::app);
  EXPECT_EQ(access.classify("http://localhost:26104/", "popup"), PageOrigin::remote_allowed);
  EXPECT_EQ(access.classify("http://localhost:26104/", "main"), PageOrigin::refused);
  EXPECT_EQ(PageAccess{}.classify("http://localhost:26104/", "popup"), PageOrigin::refused);
  auto unknown_port = program_access();
  // With port 0 in the entry, neither a URL without a port nor one with an explicit ":0" is taken
  // as a match.
  unknown_port.remote_domains[0].port = 0;
  EXPECT_EQ(unknown_port.classify("http://localhost/", "popup"), PageOrigin::refused);
  EXPECT_EQ(unknown_port.classify("http://localhost:0/", "popup"), PageOrigin::refused);
}

TEST(ShellScope, OpensOnlyMatchingAddresses) {
  const ShellScope scope(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com/page", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:0212345678", true},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://x", false}, // the pattern wants at least one character after the word
      {"mailto:", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"", false},
  };
  // allows takes a std::string, so each view is copied into one.
  for (const auto& [address, allowed] : cases)
    EXPECT_EQ(scope.allows(std::string(address)), allowed) << address;
  // A default-built scope has no pattern and allows nothing, not even a plain https address.
  EXPECT_FALSE(ShellScope{}.allows("https://example.com"));
}

} // namespace
} // namespace quav::desktop
