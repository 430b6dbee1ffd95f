/*
 * One running copy per user is kept without a session bus. The running copy holds an exclusive
 * flock on instance.lock and listens on instance.sock in the private directory. A later copy fails
 * to take the lock, sends its arguments and working directory to the socket as a JSON object, and
 * exits. The running copy's incoming handler parses that object and calls the callback.
 */
#include "desktop/plugins/socket_instance.hpp"

#include "desktop/app.hpp"
#include "desktop/plugins/instance_dir.hpp"
#include "desktop/plugins/process_args.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quav::desktop::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.sock";

struct Listener {
  AppHandle app;
  SecondInstanceCallback callback;
};

// Returning TRUE marks each connection as handled, including those dropped for a foreign peer or a
// bad message.
gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (!peer_is_this_user(g_socket_get_fd(socket)))
    return TRUE;                   // only a copy run by this user hands over
  g_socket_set_timeout(socket, 2); // a silent peer cannot stall the event loop for long
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string text;
  char buffer[4096];
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    // Reading stops at end of stream, on an error or timeout, or once more than 1 MiB has been
    // gathered.
    if (n <= 0 || text.size() > (1u << 20))
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  boost::system::error_code ec;
  const auto message = json::parse(text, ec);
  if (ec || !message.is_object())
    return TRUE;
  const auto* args = message.get_object().if_contains("args");
  const auto* cwd = message.get_object().if_contains("cwd");
  // The message must be an object like {"args":["/p/app","x"],"cwd":"/home"}. Any other shape, or
  // any non-string argument, is dropped without calling the callback.
  if (!args || !args->is_array() || !cwd || !cwd->is_string())
    return TRUE;
  std::vector<std::string> list;
  for (const auto& arg : args->get_array()) {
    if (!arg.is_string())
      return TRUE;
    list.emplace_back(arg.get_string());
  }
  listener->callback(listener->app, std::move(list), std::string(cwd->get_string()));
  return TRUE;
}

void hand_over(int dir, const fs::path& socket_path) {
  json::array args;
  for (const auto& arg : process_args())
    args.emplace_back(arg);
  std::error_code ec;
  // If the working directory cannot be read, current_path gives an empty path and "cwd" is sent as
  // an empty string.
  const auto message = json::serialize(
      json::object{{"args", std::move(args)}, {"cwd", fs::current_path(ec).string()}});
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  // The running copy may still be starting: its socket appears shortly after its lock.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Up to 20 tries, 100 ms apart, give the running copy about two seconds for its socket to
    // appear. The socket is checked to be this user's before each connect.
    GSocketConnection* connection =
        is_own_socket(dir, socket_name)
            ? g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr)
            : nullptr;
    if (connection) {
      // The arguments and the working directory go only to a copy run by this user.
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
      if (peer_is_this_user(g_socket_get_fd(g_socket_connection_get_socket(connection))))
        g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
      // After one connection the loop ends, whether or not the peer check let the message through.
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  g_object_unref(address);
  g_object_unref(client);
}

} // namespace

HookResult socket_single_instance(AppHandle& app, const SecondInstanceCallback& callback) {
  const auto base = instance_base_dir();
  const auto opened = open_private_dir(base, app.context().identifier);
  if (!opened)
    return opened.error();
  const int dir = *opened;
  const auto socket_path = base / app.context().identifier / socket_name;

  // The descriptor stays open (and locked) until the process ends.
  const auto lock = open_own_file(dir, lock_name);
  if (!lock) {
    ::close(dir);
    return lock.error();
  }
  // Failing to take the lock means another copy holds it, so this one hands over and ends. Holding
  // the lock means no running copy uses the socket. A socket file left by an earlier copy is
  // therefore unlinked before binding, and the directory descriptor is closed while the lock
  // descriptor stays open.
  if (::flock(*lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(*lock);
    hand_over(dir, socket_path);
    app.exit_process(0);
  }

  ::unlinkat(dir, socket_name, 0);
  ::close(dir);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* error = nullptr;
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    std::string message = error->message;
    g_error_free(error);
    return "cannot listen on " + socket_path.string() + ": " + message;
  }
  g_signal_connect_data(
      service, "incoming", G_CALLBACK(on_incoming), new Listener{app, callback},
      [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); }, GConnectFlags{});
  g_socket_service_start(service);
  return {};
}

} // namespace quav::desktop::plugins
