#pragma once
// The settings record, its file and the choice of the remote server.

#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quav::proxy {

struct Config {
  std::uint64_t port = 0;
  std::string key;
  std::optional<std::string> mode;
  std::optional<std::string> url;

  friend bool operator==(const Config&, const Config&) = default;
};

// The record used when no configuration can be read: port 26104, empty key, mode and url
// present but empty.
Config fallback_config();

// A record, or one of the reader's error texts (UTF-8). Read with has_value(), `*` and error().
using ConfigResult = boost::system::result<Config, std::string>;

// The directory that holds the running executable, or nothing when it cannot be determined.
std::optional<std::filesystem::path> executable_dir();

// Reads "conf/config.json" under `resource_dir`. No directory gives the "cannot be found" text.
ConfigResult read_config(const std::optional<std::filesystem::path>& resource_dir);

// Reads one configuration file; fails with the "cannot be opened" or "problem ... : " texts.
ConfigResult read_config_file(const std::filesystem::path& file);

// Reads one record from a whole JSON text; the error is the reader's description of the fault.
ConfigResult deserialize_config(std::string_view json);

// The remote host (a bare host with optional port) for a mode and a development address.
std::string select_remote_host(const std::optional<std::string>& mode,
                               const std::optional<std::string>& url);
std::string select_remote_host(const Config& config);

// The remote server speaks plain HTTP exactly in mode "dev"; HTTPS otherwise.
bool remote_uses_plain_http(const std::optional<std::string>& mode);
bool remote_uses_plain_http(const Config& config);

// The page command "get_url": the remote host of the record.
std::string get_url(const Config& config);

} // namespace quav::proxy
