#pragma once
// Packages and minisign signatures made at test time.

#include <filesystem>
#include <string>
#include <string_view>

namespace quav::desktop::updater::test {

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

// Signs `file` with the `minisign` program and returns the signature file's text.
std::string minisign_sign(const std::filesystem::path& secret_key,
                          const std::filesystem::path& file, std::string_view trusted_comment,
                          bool legacy = false);

// A .tar.gz of a program tree: an executable `program` printing `marker`, and conf/config.json.
void make_package(const std::filesystem::path& archive, const std::string& program,
                  const std::string& marker);

// The secret half of the key compiled into the test build.
std::filesystem::path built_in_secret_key();

} // namespace quav::desktop::updater::test
