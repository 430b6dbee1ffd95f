/*
 * The first copy becomes the primary GApplication on the session bus, and later copies send their
 * command lines to it. When no bus is reachable, the lock-and-socket scheme takes over. The
 * primary keeps the application and attaches a Primary record to its command-line signal. That
 * signal passes each second copy's arguments and working directory to the callback.
 */
#include "desktop/plugins/single_instance.hpp"

#include "desktop/app.hpp"
#include "desktop/plugins/process_args.hpp"
#include "desktop/plugins/socket_instance.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace quav::desktop::plugins {
namespace {

struct Primary {
  AppHandle app;
  SecondInstanceCallback callback;
};

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* primary = static_cast<Primary*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  // An absent working directory is passed as an empty string, and the returned 0 becomes the
  // second copy's exit status.
  primary->callback(primary->app, std::move(args), cwd ? cwd : "");
  return 0;
}

class SingleInstancePlugin final : public Plugin {
public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  HookResult initialize(AppHandle& app) override {
    const auto& id = app.context().identifier;
    if (!g_application_id_is_valid(id.c_str()))
      return "invalid application id " + id;
    // Lives as long as the process: the running copy answers on the bus through it.
    GApplication* application = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* error = nullptr;
    const bool registered = g_application_register(application, nullptr, &error);
    if (error)
      g_error_free(error);
    // A failed registration and a missing bus connection both mean there is no bus, so the socket
    // scheme takes over.
    if (!registered || !g_application_get_dbus_connection(application)) {
      g_object_unref(application);
      return socket_single_instance(app, callback_);
    }
    if (g_application_get_is_remote(application)) {
      // In a remote copy, g_application_run forwards the arguments from /proc/self/cmdline to the
      // primary, and then this copy ends.
      auto args = process_args();
      std::vector<char*> argv;
      for (auto& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      g_application_run(application, static_cast<int>(args.size()), argv.data());
      app.exit_process(0);
    }
    // The destroy notifier frees the Primary record when the handler is disconnected.
    g_signal_connect_data(
        application, "command-line", G_CALLBACK(on_command_line), new Primary{app, callback_},
        [](gpointer data, GClosure*) { delete static_cast<Primary*>(data); }, GConnectFlags{});
    return {};
  }

private:
  SecondInstanceCallback callback_;
};

} // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

} // namespace quav::desktop::plugins
