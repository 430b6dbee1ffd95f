/*
 * Parses semantic-version text into numeric core fields, pre-release identifiers and build
 * metadata, prints it back, and orders versions by precedence. parse strips an optional leading
 * "v", then cuts off "+build" before looking for "-pre", so a '-' inside build metadata is never
 * taken as the start of a pre-release. The helpers split on dots and check identifiers, and
 * compare_identifier orders single pre-release identifiers for operator<=>.
 */
#include "desktop/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quav::desktop::updater {
namespace {

// There is always at least one part, and empty parts are kept: "" gives [""] and "1..2" gives
// ["1", "", "2"], so callers reject empty identifiers through is_identifier.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts decimal digits without a leading zero ("0" passes, "01" does not) that fit in unsigned
// long long; from_chars reports overflow, which also yields nullopt.
std::optional<unsigned long long> numeric(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// When both are numeric, the shorter one is smaller and equal lengths compare as text. This
// matches numeric order because parse rejects leading zeros ("9" < "10", "12" < "13"). A numeric
// identifier ranks below an alphanumeric one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num)
    return a.size() != b.size() ? a.size() <=> b.size() : a.compare(b) <=> 0;
  if (a_num != b_num)
    return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

} // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.starts_with('v'))
    text.remove_prefix(1);
  // Build identifiers may keep leading zeros, but each must be non-empty, so "1.0.0+" and
  // "1.0.0+a..b" are rejected.
  std::string_view build;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!is_identifier(part))
        return std::nullopt;
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  Version v;
  v.build_ = build;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && !numeric(part)))
        return std::nullopt;
      v.pre_release_.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3)
    return std::nullopt;
  auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  v.major_ = *major;
  v.minor_ = *minor;
  v.patch_ = *patch;
  return v;
}

std::string Version::text() const {
  auto out = std::to_string(major_) + '.' + std::to_string(minor_) + '.' + std::to_string(patch_);
  for (std::size_t i = 0; i < pre_release_.size(); ++i)
    out += (i == 0 ? '-' : '.') + pre_release_[i];
  if (!build_.empty())
    out += '+' + build_;
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major_, a.minor_, a.patch_) <=> std::tie(b.major_, b.minor_, b.patch_);
      c != 0)
    return c;
  // A pre-release ranks below its release.
  if (a.pre_release_.empty() != b.pre_release_.empty())
    return a.pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // When the shared leading identifiers are equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  auto n = std::min(a.pre_release_.size(), b.pre_release_.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release_[i], b.pre_release_[i]); c != 0)
      return c;
  return a.pre_release_.size() <=> b.pre_release_.size();
}

} // namespace quav::desktop::updater
