#pragma once
// The URI errors of the forwarder: a host text that is no authority, a target that is no URI.

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace tolvane {

enum class uri_errc {
  empty = 1,
  invalid_character,
  invalid_authority,
};

const boost::system::error_category& uri_category() noexcept;

inline boost::system::error_code make_error_code(uri_errc e) noexcept {
  return {static_cast<int>(e), uri_category()};
}

} // namespace tolvane

template <>
struct boost::system::is_error_code_enum<tolvane::uri_errc> : std::true_type {};
