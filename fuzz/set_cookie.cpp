// The Set-Cookie rule on arbitrary values, against a plain model of it: unchanged without
// "Secure"; otherwise SameSite=None becomes Lax, then four Secure spellings are cut, in order.

#include "proxy/host_rewrite.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string model_replace(std::string text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, from.size(), from) == 0) {
      out += to;
      at += from.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string model_cookie(const std::string& value) {
  if (value.find("Secure") == std::string::npos)
    return value;
  auto out = model_replace(value, "SameSite=None", "SameSite=Lax");
  for (const char* cut : {" Secure;", "; Secure", ";Secure", "Secure; "})
    out = model_replace(out, cut, "");
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  auto rewritten = quav::proxy::rewrite_set_cookie(value);
  if (rewritten != model_cookie(value))
    std::abort();
  if (rewritten.size() > value.size())
    std::abort();
  return 0;
}
