/*
 * Assembles the compiled-in updater settings, taking target and arch from the compiler's platform
 * macros.
 */
#include "desktop/updater/settings.hpp"

namespace quav::desktop::updater {
namespace {

constexpr std::string_view target =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

constexpr std::string_view arch =
#if defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "x86_64";
#endif

} // namespace

UpdaterSettings built_in_updater_settings() {
  UpdaterSettings settings;
  settings.package_name = "quav-proxy";
  settings.current_version = QUAV_VERSION;
  settings.host = QUAV_TEST_HOST;
  // Stored with encoded braces; release_url turns "%7B%7Barch%7D%7D" back into "{{arch}}" before
  // substituting the value.
  settings.path_template =
      "/api/releases/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D.do";
  settings.target = target;
  settings.arch = arch;
  settings.public_key = QUAV_UPDATER_PUBKEY;
  return settings;
}

} // namespace quav::desktop::updater
