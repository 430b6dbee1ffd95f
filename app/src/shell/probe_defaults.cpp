/*
 * Returns ProbeSettings with its member defaults: 30 attempts, and five seconds for each request
 * timeout and pause.
 */
#include "shell/probe.hpp"

namespace quav::shell {

ProbeSettings default_probe_settings() { return {}; }

} // namespace quav::shell
