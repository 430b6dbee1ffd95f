#pragma once
// Semantic versions (2.0.0), compared by precedence; a leading "v" is accepted.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quav::desktop::updater {

class Version {
public:
  static std::optional<Version> parse(std::string_view text);

  // The version without a leading "v".
  std::string text() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

private:
  unsigned long long major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<std::string> pre_release_;
  std::string build_; // metadata, left out of comparisons
};

} // namespace quav::desktop::updater
