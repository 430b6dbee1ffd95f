#pragma once
// The logging filter: comma-separated directives "target=level", "target" or "level". A record
// is admitted by the directive with the longest target that prefixes the record's target (a
// directive without a target matches every target) when its level is at least that level.

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quav {

struct LogDirective {
  std::optional<std::string> target;
  spdlog::level::level_enum level = spdlog::level::trace;
};

class LogFilter {
public:
  LogFilter() = default; // no directives: admits nothing
  explicit LogFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {}

  bool admits(std::string_view target, spdlog::level::level_enum level) const;
  // The lowest level that any directive admits; off when none admits anything.
  spdlog::level::level_enum most_verbose() const;

private:
  std::vector<LogDirective> directives_;
};

inline constexpr std::string_view log_filter_variable = "QUAV_LOG";
inline constexpr std::string_view default_log_directive =
    "example_consume_body_in_extractor_or_middleware=debug";

// Nothing when any directive cannot be parsed.
std::optional<LogFilter> parse_log_filter(std::string_view text);
// The filter for the variable's raw value (null when absent), with the default as fallback.
LogFilter log_filter_from(const char* value);
// Colours unless NO_COLOR holds a non-empty, valid UTF-8 value.
bool colours_wanted(const char* no_color);

} // namespace quav
