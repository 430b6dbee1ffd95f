#pragma once
// The client's TLS context, made when the first connection needs it: OpenSSL's set-up and the
// system's trusted certificates cost tens of milliseconds of CPU and a few MiB, which a program
// that has not yet forwarded anything need not spend at start.

#include <boost/asio/ssl/context.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <mutex>

namespace tolvane {

namespace net = boost::asio;

class LazyTlsContext {
public:
  // The context, made on the first call from any thread; or why it could not be made.
  boost::system::result<net::ssl::context*> get();

private:
  std::once_flag made_;
  std::unique_ptr<net::ssl::context> context_;
  boost::system::error_code error_;
};

} // namespace tolvane
