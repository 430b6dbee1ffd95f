/*
 * Compares leading bytes with the HTTP/2 client preface over their overlap only, so a short read
 * that agrees so far is partial, not a mismatch.
 */
#include "proxy/http/http2_preface.hpp"

#include <algorithm>

namespace quav::http {

PrefaceMatch match_h2_preface(std::string_view first_bytes) {
  const auto common = std::min(first_bytes.size(), h2_preface.size());
  if (first_bytes.substr(0, common) != h2_preface.substr(0, common)) {
    return PrefaceMatch::absent;
  }
  return common == h2_preface.size() ? PrefaceMatch::present : PrefaceMatch::partial;
}

} // namespace quav::http
