#pragma once
// A test CA and an HTTPS server on 127.0.0.1 that answers fixed replies by request target.

#include "loopback_listener.hpp"
#include "scratch_dir.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quav::desktop::updater::test {

namespace net = boost::asio;

// A CA made with openssl at test time, trusted through SSL_CERT_FILE, with server
// certificates for 127.0.0.1 and for 127.0.0.2.
class TestPki {
public:
  TestPki();
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  // A server context whose certificate names `address`.
  net::ssl::context server_context(const std::string& address) const;

private:
  ScratchDir dir_;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string location{}; // sent when not empty
};

class TlsServer {
public:
  TlsServer(net::io_context& io, net::ssl::context& tls, unsigned short port = 0);

  unsigned short port() const { return listener_.port(); }
  void reply(const std::string& target, Reply reply) { replies_[target] = std::move(reply); }
  const std::vector<std::string>& targets() const { return targets_; }

private:
  net::awaitable<void> session(net::ip::tcp::socket socket);

  net::ssl::context& tls_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> targets_;
  LoopbackListener listener_;
};

// Accepts connections and never says a word.
class SilentServer {
public:
  explicit SilentServer(net::io_context& io);
  unsigned short port() const { return listener_.port(); }

private:
  std::vector<net::ip::tcp::socket> held_;
  LoopbackListener listener_;
};

} // namespace quav::desktop::updater::test
