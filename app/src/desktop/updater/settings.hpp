#pragma once

#include "common/problem.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

struct UpdaterSettings {
  std::string package_name;
  std::string current_version;
  std::string host;          // the release server's authority, "name" or "name:port"
  std::string path_template; // braces percent-encoded
  std::string target;        // "linux", "windows"
  std::string arch;          // "x86_64"
  std::string public_key;    // Base64 of the minisign public key file
  // Bounds each network step (connect, handshake, answer, every read of the download).
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(30);
  // The "current" link of the installed program, whose tree holds an executable named after
  // the package; empty: found from the running program.
  std::filesystem::path install_link;
  // Starts the new program; empty: the process replaces itself (exec_restart).
  std::function<Result<>(const std::filesystem::path& program)> restart;
  // Where the one line about a failed update goes; empty: standard output.
  std::function<void(std::string_view line)> report;
};

// The compiled-in settings: package "quav-proxy", this build's version, the test host,
// the built-in public key, this platform.
UpdaterSettings built_in_updater_settings();

} // namespace quav::desktop::updater
