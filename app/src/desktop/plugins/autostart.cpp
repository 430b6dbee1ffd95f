/*
 * An XDG autostart desktop entry for the running program is managed here and offered as the
 * "autostart" plug-in. initialize reads the program's path, and autostart_entry_at_start may
 * rewrite an existing entry so it goes through the install's current link. The plug-in's commands
 * then query, write or remove the entry file. Writing goes through a temporary file that is
 * renamed over the entry.
 */
#include "desktop/plugins/autostart.hpp"

#include "desktop/app.hpp"
#include "desktop/gtk/log.hpp"
#include "desktop/installed_program.hpp"

#include <boost/json/value.hpp>

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quav::desktop::plugins {
namespace {

namespace fs = std::filesystem;

// Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; then the value as a whole
// escapes backslashes again, and `%` is doubled so it is no field code.
std::string quote_argument(const std::string& arg) {
  // For a$b the first pass gives "a\$b", and the second doubles that backslash to give "a\\$b".
  // The argument 50% ends as "50%%", and a newline becomes the two characters \n.
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else if (c == '\n')
      value += "\\n";
    else
      value += c;
  }
  return value;
}

fs::path config_home() {
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of $HOME/.config. With HOME unset,
  // the result is the relative path .config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".config";
}

boost::system::error_code as_error(const std::error_code& ec) {
  // The errno value is kept and placed in Boost's generic category so it fits
  // boost::system::result.
  return {ec.value(), boost::system::generic_category()};
}

class AutostartPlugin final : public Plugin {
public:
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}

  std::string_view name() const override { return "autostart"; }

  HookResult initialize(AppHandle& app) override {
    auto program = running_program();
    if (!program)
      return std::string("cannot find the program's path");
    // The entry is made once here, and the command handler dereferences entry_, so it relies on
    // initialize having run.
    entry_.emplace(autostart_entry_at_start(app.package_info().name, *program, args_));
    return {};
  }

  void handle_command(std::string_view command, Invocation& call) override {
    if (command == "is_enabled") {
      // The call resolves with a JSON boolean that says whether the entry exists as a regular file
      // right now.
      call.responder.resolve(entry_->is_enabled());
      return;
    }
    if (command != "enable" && command != "disable") {
      Plugin::handle_command(command, call);
      return;
    }
    // Enable and disable resolve with null, or reject with the system error's message.
    const auto done = command == "enable" ? entry_->enable() : entry_->disable();
    if (done)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(boost::json::string(done.error().message()));
  }

private:
  std::vector<std::string> args_;
  std::optional<AutostartEntry> entry_;
};

} // namespace

AutostartEntry::AutostartEntry(std::string name, fs::path program, std::vector<std::string> args)
    : name_(std::move(name)), program_(std::move(program)), args_(std::move(args)) {}

// The path is recomputed on every call, so changes to the environment take effect at once.
fs::path AutostartEntry::file() const { return config_home() / "autostart" / (name_ + ".desktop"); }

std::string AutostartEntry::contents() const {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
         "\nExec=" + desktop_exec_line(program_, args_) + "\nTerminal=false\n";
}

bool AutostartEntry::is_enabled() const {
  std::error_code ec;
  return fs::is_regular_file(file(), ec);
}

std::optional<fs::path> AutostartEntry::started_program() const {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(keys.get(), file().c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> exec(
      g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                            nullptr),
      g_free);
  if (!exec)
    return std::nullopt;
  // As a launcher reads it: "%%" is a literal percent sign, then the line splits like a shell's.
  std::string line;
  // Each "%%" is collapsed to one "%", undoing the doubling in quote_argument before the
  // shell-style split.
  for (const char* c = exec.get(); *c; ++c) {
    line += *c;
    if (c[0] == '%' && c[1] == '%')
      ++c;
  }
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr))
    return std::nullopt;
  fs::path program = argv[0];
  g_strfreev(argv);
  return program;
}

boost::system::result<void> AutostartEntry::enable() const {
  const auto path = file();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return as_error(ec);
  // The text goes to <entry>.desktop.tmp in the same directory and is then renamed over the entry,
  // so the entry is never seen half-written.
  const auto temporary = fs::path(path).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << contents();
    if (!out.flush())
      return boost::system::errc::make_error_code(boost::system::errc::io_error);
  }
  fs::rename(temporary, path, ec);
  if (ec)
    return as_error(ec);
  return {};
}

boost::system::result<void> AutostartEntry::disable() const {
  std::error_code ec;
  // Removing an entry that does not exist is not an error, because std::filesystem::remove then
  // just returns false.
  fs::remove(file(), ec);
  if (ec)
    return as_error(ec);
  return {};
}

AutostartEntry autostart_entry_at_start(std::string name, const fs::path& program,
                                        std::vector<std::string> args) {
  const auto installed = installed_program(program);
  // Inside an install, the entry names the program through the link (for example
  // /opt/q/current/app) rather than by its resolved versioned path.
  AutostartEntry entry(std::move(name), installed ? installed->stable_path() : program,
                       std::move(args));
  if (!installed)
    return entry;
  const auto started = entry.started_program();
  // Take an entry that starts /opt/q/v1/app with base /opt/q. Its directory lies under the base
  // and is not the link, so it is rewritten. Entries elsewhere, entries already through the link,
  // and missing entries are left alone.
  if (started && started->parent_path().parent_path() == installed->base() &&
      started->parent_path() != installed->link) {
    // A failed rewrite is only logged, and the plug-in still starts.
    if (const auto written = entry.enable(); !written)
      detail::desktop_logger()->warn("cannot rewrite {}: {}", entry.file().string(),
                                     written.error().message());
  }
  return entry;
}

std::string desktop_exec_line(const fs::path& program, const std::vector<std::string>& args) {
  std::string line = quote_argument(program.string());
  for (const auto& arg : args)
    line += " " + quote_argument(arg);
  return line;
}

std::unique_ptr<Plugin> autostart(LauncherKind, std::vector<std::string> args) {
  return std::make_unique<AutostartPlugin>(std::move(args));
}

} // namespace quav::desktop::plugins
