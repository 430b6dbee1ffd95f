#pragma once
// Errors of the desktop layer's window, tray and event operations.

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace quav::desktop {

enum class Error {
  window_not_found = 1, // the window was destroyed
  label_taken,          // a window with that label is still registered
  event_loop_ended,     // the GTK thread no longer runs
};

const boost::system::error_category& desktop_category() noexcept;
boost::system::error_code make_error_code(Error e) noexcept;

} // namespace quav::desktop

template <> struct boost::system::is_error_code_enum<quav::desktop::Error> : std::true_type {};
