/*
 * Implements a bounded GET that reports only the status of the last response in a redirect chain.
 * The constructor configures one curl easy handle for manual redirects. Each hop in get_status
 * points that handle at a new URL and a fresh Head, and on_header_line fills the Head. The
 * callback aborts the transfer once a final head ends, so no body is read. One CURLU handle
 * resolves each redirect target against the previous hop, and a single deadline spans all hops.
 */
#include "shell/status_client.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quav::shell {
namespace net = boost::asio;

namespace {

// Status 0 means no status line was parsed. complete is set only by the blank line that ends a
// head with status 200 or more.
struct Head {
  unsigned status = 0;
  std::string location;
  bool complete = false;
};

// Strips spaces, tabs, CR and LF at both ends; input that is all blanks gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Collects the head of each response; ends the transfer (returns 0) once a final head is in,
// so that the body is never read.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& head = *static_cast<Head*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Every status line starts a new head, so an interim 1xx response leaves nothing behind in the
  // head that follows.
  if (line.starts_with("HTTP/")) {
    head = Head{};
    const auto space = line.find(' ');
    // Reads the three digits after the first space. In "HTTP/1.1 301 Moved" the space is at 8, and
    // characters 9 to 11 give 301. A shorter line leaves status 0.
    if (space != std::string_view::npos && line.size() >= space + 4)
      std::from_chars(line.data() + space + 1, line.data() + space + 4, head.status);
    return length;
  }
  if (trim(line).empty()) {
    if (head.status >= 200) {
      head.complete = true;
      // Returning a count other than the one given makes libcurl abort the transfer, so the body
      // is never read.
      return 0;
    }
    // The blank line after a 1xx head, such as 100 Continue, does not end the exchange.
    return length;
  }
  const auto colon = line.find(':');
  // The field name is matched case-insensitively, and a later Location line replaces an earlier
  // one.
  if (colon != std::string_view::npos &&
      boost::algorithm::iequals(line.substr(0, colon), "location"))
    head.location = trim(line.substr(colon + 1));
  return length;
}

// Any body byte that reaches curl aborts the transfer too.
std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

// A 304, or a redirect without a Location, is reported as a final status.
bool is_followed_redirect(const Head& head) {
  switch (head.status) {
  case 301:
  case 302:
  case 303:
  case 307:
  case 308:
    return !head.location.empty();
  default:
    return false;
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Sets `reference` on `url`, resolved against the address it already holds.
bool resolve(CURLU* url, const std::string& reference, std::string& resolved) {
  // On a handle that already holds a URL, libcurl resolves a relative reference against it. On the
  // first call the handle is empty, so url must be absolute.
  if (curl_url_set(url, CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return false;
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK)
    return false;
  resolved = text;
  curl_free(text);
  return true;
}

void configure(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // get_status follows redirects itself, so each hop gets only the time left and is counted
  // against max_redirects.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps a proxy's CONNECT response out of on_header_line, where its 200 head would be taken as
  // the final one.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &refuse_body);
  // OpenSSL's variables for the trust store, as every OpenSSL program on the system reads them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, dir);
  }
}

} // namespace

StatusClient::StatusClient(net::any_io_executor executor) : session_(std::move(executor)) {
  if (session_.valid())
    configure(session_.easy());
}

net::awaitable<std::optional<unsigned>>
StatusClient::get_status(const std::string& url, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  UrlHandle address(curl_url());
  std::string hop;
  // An invalid or relative starting URL fails resolve and gives nothing.
  if (!session_.valid() || !address || !resolve(address.get(), url, hop))
    co_return std::nullopt;

  CURL* easy = session_.easy();
  for (int redirects = 0;; ++redirects) {
    // Rounding up turns a last fraction of a millisecond into 1 ms rather than 0. Zero must be
    // avoided here because CURLOPT_TIMEOUT_MS 0 means no time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0)
      co_return std::nullopt;
    Head head;
    curl_easy_setopt(easy, CURLOPT_URL, hop.c_str());
    // The callback writes into this iteration's Head, so the pointer is set again for each hop.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // The result of perform is not inspected: a transfer that the callbacks aborted after a
    // complete head still counts as an answer.
    co_await session_.perform();
    if (!head.complete)
      co_return std::nullopt;
    if (!is_followed_redirect(head))
      co_return head.status;
    // With max_redirects 10, iterations 0 to 9 may follow a redirect. A redirect in the eleventh
    // response gives nothing.
    if (redirects == max_redirects || !resolve(address.get(), head.location, hop))
      co_return std::nullopt;
  }
}

} // namespace quav::shell
