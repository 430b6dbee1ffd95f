/*
 * Returns the version text that the build defines as QUAV_VERSION.
 */
#include "shell/app_context.hpp"

namespace quav::shell {

std::string_view package_version() { return QUAV_VERSION; }

} // namespace quav::shell
