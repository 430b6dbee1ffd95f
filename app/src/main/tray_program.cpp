#include "main/tray_program.hpp"

#include "common/logging.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins/autostart.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "desktop/updater/gtk_dialogs.hpp"
#include "desktop/updater/updater.hpp"
#include "proxy/open_file_limit.hpp"
#include "proxy/page_channel.hpp"
#include "shell/app_context.hpp"
#include "shell/commands.hpp"
#include "shell/second_instance.hpp"
#include "shell/setup.hpp"
#include "shell/tray_events.hpp"
#include "shell/tray_menu.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {
// The check loads OpenSSL's state and the CA bundle, which the first window does not need.
constexpr auto update_check_delay = std::chrono::seconds(10);
} // namespace

namespace quav {

int run_tray_program(const TrayProgramSettings& settings) {
  // WebKit's DMA-BUF renderer probe loads the GL stack even with acceleration off; it has to be
  // turned off before GTK starts. A value the user set is kept.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

  if (auto logging = quav::init_logging(); !logging) {
    std::cerr << quav::logging_failed_message << ": " << logging.error() << std::endl;
    return EXIT_FAILURE;
  }
  proxy::raise_open_file_limit();
  auto channel = proxy::make_page_channel();
  auto menu = shell::build_tray_menu();

  desktop::Builder builder;
  // Few tasks run on the run time: the proxy serves its connections on loops of its own.
  builder.runtime_threads(2)
      .system_tray(desktop::TrayConfig{std::move(menu), {}, std::string(shell::main_window_title)})
      .on_tray_event(shell::handle_tray_event)
      .on_window_event(shell::handle_window_event)
      .setup(std::make_unique<shell::SetupApp>(std::move(channel)))
      .invoke_handler(shell::page_commands(settings.probe))
      .plugin(desktop::plugins::autostart(desktop::plugins::LauncherKind::desktop_entry,
                                          {"--flag1", "--flag2"}))
      .plugin(desktop::plugins::single_instance(shell::on_second_instance))
      .after_setup([](desktop::AppHandle& app) {
        namespace updater = desktop::updater;
        auto settings = updater::built_in_updater_settings();
        settings.package_name = app.package_info().name;
        settings.current_version = app.package_info().version;
        auto dialogs = std::make_shared<updater::GtkUpdateDialogs>();
        auto timer =
            std::make_shared<boost::asio::steady_timer>(app.executor(), update_check_delay);
        timer->async_wait([timer, executor = app.executor(), settings = std::move(settings),
                           dialogs](boost::system::error_code ec) mutable {
          if (!ec)
            updater::start_update_check(executor, std::move(settings), std::move(dialogs));
        });
      });

  auto context = shell::make_app_context(settings.version);
  if (auto ran = builder.run(std::move(context)); !ran) {
    std::cerr << desktop::run_failed_message << ": " << ran.error() << std::endl;
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

} // namespace quav
