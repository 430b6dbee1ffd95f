/*
 * Maps the desktop layer's Error values onto a Boost.System error category. With the
 * is_error_code_enum specialisation, an Error converts implicitly into an error_code whose text
 * comes from the switch below.
 */
#include "desktop/error.hpp"

#include <string>

namespace quav::desktop {
namespace {

class Category final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "quav.desktop"; }
  std::string message(int ev) const override {
    switch (static_cast<Error>(ev)) {
    case Error::window_not_found:
      return "window not found";
    case Error::label_taken:
      return "a window with that label already exists";
    case Error::event_loop_ended:
      return "the event loop has ended";
    }
    // Reached for any value the switch does not name, such as 0 or a number cast in from
    // elsewhere.
    return "unknown desktop error";
  }
};

} // namespace

const boost::system::error_category& desktop_category() noexcept {
  static const Category category;
  return category;
}

boost::system::error_code make_error_code(Error e) noexcept {
  return {static_cast<int>(e), desktop_category()};
}

} // namespace quav::desktop
