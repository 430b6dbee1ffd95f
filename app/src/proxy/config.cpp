/*
 * Reads the proxy's settings record from conf/config.json by streaming the file through
 * ConfigParser, and derives the remote host and scheme from the record's mode and url. Failures
 * come back as user-facing text built from the fixed messages below; the parser's detail is
 * appended after the read-problem text.
 */
#include "proxy/config.hpp"

#include "proxy/config_parser.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace quav::proxy {

namespace {

constexpr std::string_view cannot_find = "config.json 파일을 찾을 수 없습니다.";
constexpr std::string_view cannot_open = "config.json 파일을 열 수 없습니다.";
constexpr std::string_view cannot_read =
    "config.json 파일의 내용을 해석하는 중 문제가 발생했습니다: ";

constexpr std::size_t read_buffer_size = 8192;

ConfigResult error_text(std::string_view text, std::string_view detail = {}) {
  std::string message(text);
  message += detail;
  return ConfigResult(boost::system::in_place_error, std::move(message));
}

} // namespace

Config fallback_config() {
  return Config{.port = 26104, .key = "", .mode = std::string(), .url = std::string()};
}

// Resolves the /proc/self/exe link, so it depends on procfs providing it; a failed read or a path
// with no parent yields nullopt.
std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path())
    return std::nullopt;
  return exe.parent_path();
}

ConfigResult read_config(const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir)
    return error_text(cannot_find);
  return read_config_file(*resource_dir / "conf" / "config.json");
}

ConfigResult read_config_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Opening a directory succeeds on some systems; the first read then fails instead.
  if (!in.is_open() || std::filesystem::is_directory(file))
    return error_text(cannot_open);
  ConfigParser parser;
  std::array<char, read_buffer_size> buffer;
  // The last read may fill only part of the buffer and set eof; gcount still passes those bytes to
  // the parser before the loop ends. A false write means the parser already holds a fault, which
  // finish reports.
  while (in) {
    in.read(buffer.data(), buffer.size());
    auto got = static_cast<std::size_t>(in.gcount());
    if (!parser.write(std::string_view(buffer.data(), got)))
      break;
  }
  if (in.bad())
    return error_text(cannot_read, "read error");
  auto result = parser.finish();
  if (!result)
    return error_text(cannot_read, result.error());
  return result;
}

// write's result is not needed here, because a fault it meets is kept and returned by finish.
ConfigResult deserialize_config(std::string_view json) {
  ConfigParser parser;
  parser.write(json);
  return parser.finish();
}

// Any mode other than "test" or "dev", including none or an empty string, selects the production
// host. In "dev" an empty or absent url falls back to the built-in development address.
std::string select_remote_host(const std::optional<std::string>& mode,
                               const std::optional<std::string>& url) {
  if (mode == "test")
    return QUAV_TEST_HOST;
  if (mode == "dev")
    return url && !url->empty() ? *url : std::string(QUAV_DEV_ADDRESS);
  return QUAV_PRODUCTION_HOST;
}

std::string select_remote_host(const Config& config) {
  return select_remote_host(config.mode, config.url);
}

bool remote_uses_plain_http(const std::optional<std::string>& mode) { return mode == "dev"; }

bool remote_uses_plain_http(const Config& config) { return remote_uses_plain_http(config.mode); }

std::string get_url(const Config& config) { return select_remote_host(config); }

} // namespace quav::proxy
