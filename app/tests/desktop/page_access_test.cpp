#include "desktop/page_access.hpp"

#include <gtest/gtest.h>

namespace quav::desktop {
namespace {

PageAccess program_access() {
  PageAccess access;
  access.remote_domains.push_back({"localhost", {"quav-login", "popup", "popup2"}, {"dialog"}, true});
  return access;
}

struct AccessCase {
  std::string_view url;
  std::string_view label;
  std::string_view command;
  bool allowed;
};

TEST(PageAccess, EmbeddedPagesAndLocalhostInNamedWindowsOnly) {
  const auto access = program_access();
  const AccessCase cases[] = {
      {"app://localhost/index.html", "main", "get_url", true},
      {"app://localhost/index.html", "anything", "plugin:autostart|enable", true},
      {"http://localhost:26104/login.do", "quav-login", "get_url", true},
      {"https://localhost/x", "popup", "check_remote_server", true},
      {"ws://localhost/x", "popup2", "get_module_key", true},
      {"http://localhost:26104/login.do", "main", "get_url", false},
      {"http://localhost:26104/login.do", "popup3", "get_url", false},
      {"http://localhost:26104/login.do", "Popup", "get_url", false},
      {"http://127.0.0.1:26104/login.do", "popup", "get_url", false},
      {"http://localhost.example.com/", "popup", "get_url", false},
      {"http://evil.example/?localhost", "popup", "get_url", false},
      {"http://localhost/x", "popup", "plugin:autostart|enable", false},
      {"http://localhost/x", "popup", "plugin:dialog|open", true},
      {"not a url", "main", "get_url", false},
      {"file:///etc/passwd", "main", "get_url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(access.allows_command(c.url, c.label, c.command), c.allowed)
        << c.url << " in " << c.label << " calling " << c.command;
}

TEST(PageAccess, ClassifiesOrigins) {
  const auto access = program_access();
  EXPECT_EQ(access.classify("app://localhost/popup.html", "popup"), PageOrigin::app);
  EXPECT_EQ(access.classify("http://localhost:1/", "popup"), PageOrigin::remote_allowed);
  EXPECT_EQ(access.classify("http://localhost:1/", "main"), PageOrigin::refused);
  EXPECT_EQ(PageAccess{}.classify("http://localhost:1/", "popup"), PageOrigin::refused);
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
  for (const auto& [address, allowed] : cases)
    EXPECT_EQ(scope.allows(std::string(address)), allowed) << address;
  EXPECT_FALSE(ShellScope{}.allows("https://example.com"));
}

} // namespace
} // namespace quav::desktop
