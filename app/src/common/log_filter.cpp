/*
 * Parses logging filter text into directives and decides from them which records pass.
 * parse_log_filter splits on commas and hands each trimmed piece to parse_directive, which reads
 * it as a level alone, a target alone, or target=level. LogFilter::admits chooses the directive
 * with the longest matching target prefix, and most_verbose gives the lowest level any directive
 * allows. log_filter_from falls back to the default directive when the value is absent, not valid
 * UTF-8, or not parseable.
 */
#include "common/log_filter.hpp"

#include "common/trim.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quav {
namespace {

// Matching ignores case, so "WARN" and "warn" both give warn. "error" maps to spdlog's err; any
// other word, including spdlog's own "err" or "critical", is not a level.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> names{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : names) {
    if (lower == name)
      return level;
  }
  return std::nullopt;
}

// A target cannot be empty, hold whitespace, brackets, braces or '='.
bool valid_target(std::string_view target) {
  return !target.empty() && std::none_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isspace(c) || c == '[' || c == ']' || c == '{' || c == '}' || c == '=';
  });
}

std::optional<LogDirective> parse_directive(std::string_view text) {
  const auto equals = text.find('=');
  // A bare word is tried as a level first, so "info" sets a level for every target and never names
  // a target called info. Any other valid word is a target admitting everything from trace up.
  if (equals == std::string_view::npos) {
    if (const auto level = parse_level(text))
      return LogDirective{std::nullopt, *level};
    if (valid_target(text))
      return LogDirective{std::string(text), spdlog::level::trace};
    return std::nullopt;
  }
  // Only the first '=' splits: "a=b=c" gives the level text "b=c", which fails to parse.
  const auto target = trim(text.substr(0, equals));
  const auto level = parse_level(trim(text.substr(equals + 1)));
  if (!level || !valid_target(target))
    return std::nullopt;
  return LogDirective{std::string(target), *level};
}

bool valid_utf8(const char* text) { return g_utf8_validate(text, -1, nullptr); }

} // namespace

bool LogFilter::admits(std::string_view target, spdlog::level::level_enum level) const {
  const LogDirective* best = nullptr;
  for (const auto& directive : directives_) {
    // A directive's target matches as a plain string prefix, so "net" also matches "network".
    if (directive.target && !target.starts_with(*directive.target))
      continue;
    const auto length = directive.target ? directive.target->size() : 0;
    // Using >= lets a later directive win a tie. Example: with "info,net=debug", a debug record of
    // target "net::x" is decided by net=debug (length 3 beats 0) and admitted.
    if (!best || length >= (best->target ? best->target->size() : 0))
      best = &directive;
  }
  // No matching directive, or a matching off directive, refuses the record.
  return best && best->level != spdlog::level::off && level >= best->level;
}

spdlog::level::level_enum LogFilter::most_verbose() const {
  // Starts from off, so an empty filter reports off.
  auto lowest = spdlog::level::off;
  for (const auto& directive : directives_)
    lowest = std::min(lowest, directive.level);
  return lowest;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  std::vector<LogDirective> directives;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = trim(text.substr(0, comma));
    // Empty pieces, as in "a,,b" or a trailing comma, are skipped. An empty text gives a filter
    // with no directives, which admits nothing.
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive)
        return std::nullopt;
      directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos)
      break;
    text.remove_prefix(comma + 1);
  }
  return LogFilter(std::move(directives));
}

LogFilter log_filter_from(const char* value) {
  if (value && valid_utf8(value)) {
    if (auto filter = parse_log_filter(value))
      return std::move(*filter);
  }
  // This dereference relies on the default directive text parsing.
  return *parse_log_filter(default_log_directive);
}

bool colours_wanted(const char* no_color) {
  // A null, empty or non-UTF-8 NO_COLOR still leaves colours on.
  return !(no_color && *no_color && valid_utf8(no_color));
}

} // namespace quav
