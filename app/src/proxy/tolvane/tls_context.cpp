/*
 * Builds the client TLS context only once, even with concurrent callers, using call_once. It loads
 * the system's verify paths and requires peer verification. Every later call returns the same
 * pointer, or the error stored the first time.
 */
#include "proxy/tolvane/tls_context.hpp"

namespace tolvane {

boost::system::result<net::ssl::context*> LazyTlsContext::get() {
  std::call_once(made_, [this] {
    try {
      auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
      context->set_default_verify_paths(error_);
      if (!error_)
        context->set_verify_mode(net::ssl::verify_peer, error_);
      if (!error_)
        context_ = std::move(context);
    } catch (const boost::system::system_error& failed) {
      error_ = failed.code();
    }
  });
  if (!context_)
    return error_;
  return context_.get();
}

} // namespace tolvane
