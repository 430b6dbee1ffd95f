// The end-to-end build of the tray program: its remote-server check takes its attempts and
// durations from QUAV_E2E_PROBE_ATTEMPTS, QUAV_E2E_PROBE_TIMEOUT_MS and QUAV_E2E_PROBE_PAUSE_MS,
// so that a server that never answers is given up in seconds. This definition replaces the
// library's default one when linked into a program.

#include "shell/probe.hpp"

#include <cstdlib>

namespace quav::shell {
namespace {

template <class T> void override_from(const char* name, T& value) {
  if (const char* text = std::getenv(name); text && *text)
    value = T(std::strtoul(text, nullptr, 10));
}

} // namespace

ProbeSettings default_probe_settings() {
  ProbeSettings settings;
  override_from("QUAV_E2E_PROBE_ATTEMPTS", settings.attempts);
  override_from("QUAV_E2E_PROBE_TIMEOUT_MS", settings.request_timeout);
  override_from("QUAV_E2E_PROBE_PAUSE_MS", settings.pause);
  return settings;
}

} // namespace quav::shell
