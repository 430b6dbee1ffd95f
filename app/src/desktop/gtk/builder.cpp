/*
 * Builder collects the tray, handlers, hooks, commands and plug-ins into Parts. run then moves
 * them into one shared AppState and drives the app's whole life: plug-ins first, then GTK
 * start-up, a pool of io_context workers, the app scheme, the tray, the declared windows, the
 * setup hooks and finally gtk_main. run returns an error text as soon as one start-up step fails,
 * and otherwise returns only after the loop has ended and the workers have stopped.
 */
#include "desktop/gtk/app_state.hpp"

namespace quav::desktop {

struct Builder::Parts {
  std::optional<TrayConfig> tray;
  TrayEventHandler on_tray_event;
  WindowEventHandler on_window_event;
  std::unique_ptr<SetupHook> setup;
  Commands commands;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<AfterSetupHook> after_setup;
  // Gives at least two runtime threads even on a single core, or where hardware_concurrency
  // reports 0.
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::system_tray(TrayConfig tray) {
  parts_->tray = std::move(tray);
  return *this;
}

Builder& Builder::on_tray_event(TrayEventHandler handler) {
  parts_->on_tray_event = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->on_window_event = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::unique_ptr<SetupHook> hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(Commands commands) {
  parts_->commands = std::move(commands);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::after_setup(AfterSetupHook hook) {
  parts_->after_setup.push_back(std::move(hook));
  return *this;
}

Builder& Builder::runtime_threads(unsigned count) {
  // A count of 0 becomes 1, so the io_context always has a thread running it.
  parts_->threads = std::max(1u, count);
  return *this;
}

boost::system::result<void, std::string> Builder::run(AppContext context) {
  auto state = std::make_shared<detail::AppState>();
  state->context = std::move(context);
  state->tray_config = std::move(parts_->tray);
  state->on_tray_event = std::move(parts_->on_tray_event);
  state->on_window_event = std::move(parts_->on_window_event);
  state->commands = std::move(parts_->commands);
  state->plugins = std::move(parts_->plugins);
  // The thread calling run becomes the GTK thread, and on_gtk_thread compares against this id. run
  // later calls gtk_main on this same thread, which keeps the id correct.
  state->gtk_thread = std::this_thread::get_id();
  AppHandle app(state);

  // Plug-ins initialise before gtk_init_check and before gtk_alive is set, so any work they post
  // to the GTK thread is refused. The first failure ends run, prefixed with that plug-in's name.
  for (const auto& plugin : state->plugins) {
    if (auto initialised = plugin->initialize(app); !initialised)
      return "plug-in " + std::string(plugin->name()) + ": " + initialised.error();
  }
  if (!gtk_init_check(nullptr, nullptr))
    return std::string("cannot open the display");
  detail::mend_label_accessible();
  // Only from here on does post_to_gtk accept work.
  state->gtk_alive = true;

  // The work guard keeps io.run from returning while no handler is queued. Resetting it after
  // gtk_main lets the workers wind down.
  state->work.emplace(state->io.get_executor());
  for (unsigned i = 0; i < parts_->threads; ++i)
    state->workers.emplace_back([state] { state->io.run(); });

  detail::register_app_scheme(state);
  if (state->tray_config)
    detail::create_tray(state);
  for (const auto& config : state->context.windows) {
    auto record = std::make_shared<detail::WindowRecord>();
    record->label = config.label;
    {
      std::lock_guard lock(state->mutex);
      // A label declared twice in the context fails run before that window is created.
      if (!state->windows.emplace(config.label, record).second)
        return "window " + config.label + " declared twice";
    }
    if (auto created = detail::create_window(state, record, config, {}); !created)
      return "cannot create window " + config.label + ": " + created.error().message();
  }
  if (parts_->setup) {
    if (auto done = (*parts_->setup)(app); !done)
      return done.error();
  }
  for (const auto& hook : parts_->after_setup)
    hook(app);

  // Blocks until the GTK main loop quits.
  gtk_main();

  // gtk_alive is cleared first so later post_to_gtk calls return false rather than queue work no
  // loop will run. io.stop then abandons any pending handlers, and each worker is joined.
  state->gtk_alive = false;
  state->work.reset();
  state->io.stop();
  for (auto& worker : state->workers)
    worker.join();
  return {};
}

} // namespace quav::desktop
