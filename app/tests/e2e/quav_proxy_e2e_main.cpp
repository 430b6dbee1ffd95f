// The end-to-end build of the tray program: its remote-server check takes its attempts and
// durations from QUAV_E2E_PROBE_ATTEMPTS, QUAV_E2E_PROBE_TIMEOUT_MS and QUAV_E2E_PROBE_PAUSE_MS,
// so that a server that never answers is given up in seconds.

#include "main/tray_program.hpp"

#include <cstdlib>

namespace {

template <class T> void override_from(const char* name, T& value) {
  if (const char* text = std::getenv(name); text && *text)
    value = T(std::strtoul(text, nullptr, 10));
}

} // namespace

int main() {
  quav::TrayProgramSettings settings;
  settings.version = QUAV_VERSION;
  override_from("QUAV_E2E_PROBE_ATTEMPTS", settings.probe.attempts);
  override_from("QUAV_E2E_PROBE_TIMEOUT_MS", settings.probe.request_timeout);
  override_from("QUAV_E2E_PROBE_PAUSE_MS", settings.probe.pause);
  return quav::run_tray_program(settings);
}
