// quav-proxy-headless CONFIG_PATH: the local proxy server alone, without the desktop. Page
// messages go to standard output, one per line, from a thread of their own: a reader that stops
// reading holds up the page messages alone (their routes wait, then time out), never the loop
// that accepts connections.

#include "common/logging.hpp"
#include "common/print_line.hpp"
#include "proxy/config.hpp"
#include "proxy/open_file_limit.hpp"
#include "proxy/page_channel.hpp"
#include "proxy/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace net = boost::asio;
using namespace quav::proxy;

namespace {

net::awaitable<void> print_messages(PageReceiver receiver) {
  // Messages that are already waiting go out with the first in one write: a write per
  // message would bound how fast the signal routes can answer.
  constexpr int max_batch = 64;
  for (;;) {
    // A plain statement: GCC 12 miscompiles some awaits inside conditions.
    auto message = co_await receiver.receive();
    if (!message)
      co_return;
    std::string lines = std::move(message->text);
    for (int taken = 1; taken < max_batch; ++taken) {
      auto next = receiver.try_receive();
      if (!next)
        break;
      lines.append("\n").append(next->text);
    }
    quav::print_line(lines);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quav-proxy-headless CONFIG_PATH\n");
    return 2;
  }
  if (auto logging = quav::init_logging(); !logging) {
    std::fprintf(stderr, "%s: %s\n", quav::logging_failed_message.data(), logging.error().c_str());
    return 1;
  }
  raise_open_file_limit();
  auto read = read_config_file(argv[1]);
  if (!read)
    quav::print_line(read.error());
  Config config = read ? *read : fallback_config();

  auto channel = make_page_channel();
  // The channel holds one message: while the printer is stuck, senders wait their turn.
  net::io_context printer_io(1);
  net::co_spawn(printer_io, print_messages(std::move(channel.receiver)), net::detached);
  std::thread printer([&printer_io] { printer_io.run(); });

  // This loop only accepts connections; the server runs its own loops for the connections.
  net::io_context io(1);
  // The server ends only when its set-up fails; the printer then ends with the channel.
  net::co_spawn(io, run_proxy_server(std::move(config), std::move(channel.sender)), net::detached);
  io.run();
  printer.join();
  return 0;
}
