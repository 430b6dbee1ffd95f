#pragma once
// Start at log-in through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<package name>.desktop (XDG_CONFIG_HOME defaults to ~/.config).
// Commands: "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable".

#include "desktop/plugin.hpp"

#include <boost/system/result.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quav::desktop::plugins {

enum class LauncherKind { desktop_entry = 0 };

// The entry's file and contents, separated from the plug-in so they can be tested alone.
class AutostartEntry {
public:
  AutostartEntry(std::string name, std::filesystem::path program, std::vector<std::string> args);

  std::filesystem::path file() const; // reads XDG_CONFIG_HOME / HOME now
  std::string contents() const;       // the desktop entry text with a quoted Exec line
  bool is_enabled() const;
  // The program an existing entry starts (its Exec line's first word), or nothing.
  std::optional<std::filesystem::path> started_program() const;
  boost::system::result<void> enable() const;
  boost::system::result<void> disable() const;

private:
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// The entry of the program at `program` (a resolved path). When the program runs from an install
// the entry names it through the install's "current" link, which outlives updates; an enabled
// entry that still starts a program inside one of the install's versioned trees is written again.
AutostartEntry autostart_entry_at_start(std::string name, const std::filesystem::path& program,
                                        std::vector<std::string> args);

// The Exec value: each argument quoted as the desktop entry format asks.
std::string desktop_exec_line(const std::filesystem::path& program,
                              const std::vector<std::string>& args);

// The plug-in named "autostart". The program's path is read from /proc/self/exe.
std::unique_ptr<Plugin> autostart(LauncherKind kind, std::vector<std::string> args);

} // namespace quav::desktop::plugins
