/*
 * Decides whether the updater's requests go through a proxy, and which one, from environment
 * variables. env yields the first non-empty value of a lowercase name and then its uppercase form.
 * proxy_for takes https_proxy before all_proxy, consults no_proxy through bypassed, and parses the
 * setting as an http URL. basic_credentials turns any user and password in that URL into a
 * Proxy-Authorization value. An empty optional means the host goes direct, and a Problem means the
 * setting is unusable.
 */
#include "desktop/updater/proxy_env.hpp"

#include <boost/url/parse.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quav::desktop::updater {
namespace urls = boost::urls;
namespace {

// Returns a view into the environment's own storage, which stays valid only while that variable is
// left unchanged; an empty value counts as unset.
std::string_view env(const char* lower, const char* upper) {
  for (const char* name : {lower, upper})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      return value;
  return {};
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Splits no_proxy on commas, then trims and lowercases each entry and drops one leading dot. So
// ".corp.lan" and "corp.lan" both match "dl.corp.lan" by suffix and "corp.lan" exactly, while
// empty entries such as those from ",," never match.
bool bypassed(std::string_view host, std::string_view no_proxy) {
  auto name = lowercase(host);
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    auto entry = lowercase(trim(no_proxy.substr(0, comma)));
    no_proxy.remove_prefix(comma == std::string_view::npos ? no_proxy.size() : comma + 1);
    if (entry.starts_with('.'))
      entry.erase(0, 1);
    if (entry == "*" || (!entry.empty() && (name == entry || name.ends_with("." + entry))))
      return true;
  }
  return false;
}

std::string basic_credentials(const std::string& user_and_password) {
  // Four output bytes for every three input bytes, rounded up, plus the terminator EVP writes.
  std::string encoded(4 * ((user_and_password.size() + 2) / 3) + 1, '\0');
  auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(user_and_password.data()),
                                 static_cast<int>(user_and_password.size()));
  // EVP_EncodeBlock's count leaves out the terminator, so for the 5 bytes "a:bcd" the 9-byte
  // buffer shrinks to 8.
  encoded.resize(static_cast<std::size_t>(written));
  return "Basic " + encoded;
}

} // namespace

Result<std::optional<HttpProxy>> proxy_for(std::string_view host) {
  auto setting = env("https_proxy", "HTTPS_PROXY");
  if (setting.empty())
    setting = env("all_proxy", "ALL_PROXY");
  if (setting.empty() || bypassed(host, env("no_proxy", "NO_PROXY")))
    return std::optional<HttpProxy>();

  std::string text(setting);
  if (text.find("://") == std::string::npos)
    text = "http://" + text;
  auto url = urls::parse_uri(text);
  if (!url || url->scheme_id() != urls::scheme::http || url->host_address().empty())
    return Problem{"the proxy setting is not an http:// proxy: " + std::string(setting)};
  // Without a port the proxy is reached on 80; authorization stays empty unless the URL has
  // userinfo.
  HttpProxy proxy{url->host_address(), url->has_port() ? std::string(url->port()) : "80", ""};
  if (url->has_userinfo())
    proxy.authorization = basic_credentials(url->user() + ":" + url->password());
  return std::optional<HttpProxy>(std::move(proxy));
}

} // namespace quav::desktop::updater
