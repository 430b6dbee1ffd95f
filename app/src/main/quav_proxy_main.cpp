// The tray program: the local proxy server and the desktop shell in one process.

#include "main/tray_program.hpp"

int main() {
  quav::TrayProgramSettings settings;
  settings.version = QUAV_VERSION;
  return quav::run_tray_program(settings);
}
