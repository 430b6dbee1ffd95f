#pragma once
// The tray program: the local proxy server and the desktop shell in one process.

#include "shell/probe.hpp"

#include <string>

namespace quav {

struct TrayProgramSettings {
  // The program's version (the build's QUAV_VERSION): what the updater compares releases with.
  std::string version;
  // The page's remote-server check.
  shell::ProbeSettings probe;
};

// Assembles the application and runs it until it ends; returns the process's exit status.
int run_tray_program(const TrayProgramSettings& settings);

} // namespace quav
