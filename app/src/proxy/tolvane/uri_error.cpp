/*
 * Defines the one error category behind uri_errc. It is a function-local static, so every
 * error_code made from uri_errc shares it and compares by this category. Each enumerator has a
 * fixed message.
 */
#include "proxy/tolvane/uri_error.hpp"

#include <string>

namespace tolvane {
namespace {

class UriCategory final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "tolvane.uri"; }

  std::string message(int value) const override {
    switch (static_cast<uri_errc>(value)) {
    case uri_errc::empty:
      return "empty string";
    case uri_errc::invalid_character:
      return "invalid uri character";
    case uri_errc::invalid_authority:
      return "invalid authority";
    }
    // Values outside the enum, such as 0, reach this message.
    return "unknown uri error";
  }
};

} // namespace

const boost::system::error_category& uri_category() noexcept {
  static const UriCategory category;
  return category;
}

} // namespace tolvane
