#pragma once
// The release endpoint's address and its answer.

#include "common/problem.hpp"
#include "desktop/updater/version.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

struct ReleaseQuery {
  std::string target;          // "linux", "windows"
  std::string arch;            // "x86_64"
  std::string current_version; // the running version
};

// The endpoint's address: the stored path's percent-encoded braces restored, then
// "{{target}}", "{{arch}}" and "{{current_version}}" replaced.
std::string release_url(std::string_view host, std::string_view path_template,
                        const ReleaseQuery& query);

struct Release {
  Version version;
  std::string notes;
  std::string url;
  std::string signature; // Base64 of the minisign signature file
};

// Reads a 200 answer's body; `platform` is "{target}-{arch}", the key into "platforms".
Result<Release> parse_release(std::string_view body, std::string_view platform);

} // namespace quav::desktop::updater
