/*
 * Turns a streamed JSON text into a Config through boost::json's event parser. ConfigHandler
 * receives the events and fills optional slots; Impl feeds pieces to the parser and counts line
 * and column; ConfigParser's write and finish drive Impl. The record is accepted either as an
 * object with the keys port, key, mode and url, or as an array of exactly those four values in
 * that order. Unknown keys are skipped whatever their value. A fault stops parsing, and its text
 * gains the position where it was met.
 */
#include "proxy/config_parser.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace quav::proxy {

namespace {

namespace json = boost::json;
using boost::system::error_code;

// The first four enumerators also serve as array positions, because start_field_value casts the
// element index straight to a Field; their order must stay port, key, mode, url.
enum class Field { port, key, mode, url, other };

Field field_named(std::string_view name) {
  if (name == "port")
    return Field::port;
  if (name == "key")
    return Field::key;
  if (name == "mode")
    return Field::mode;
  if (name == "url")
    return Field::url;
  return Field::other;
}

const char* field_name(Field field) {
  switch (field) {
  case Field::port:
    return "port";
  case Field::key:
    return "key";
  case Field::mode:
    return "mode";
  case Field::url:
    return "url";
  case Field::other:
    break;
  }
  return "other";
}

bool is_plain_unsigned(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// Receives the parser's events and builds the record; every fault becomes `fault`.
struct ConfigHandler {
  // basic_parser requires its handler to declare these limits; the maximum leaves sizes unbounded
  // here.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  enum class Form { none, object, array };

  Form form = Form::none;
  std::size_t depth = 0;
  std::size_t elements = 0;
  Field current = Field::other;
  // Collects the pieces of a key, string or number only at depth 1. Each completed event empties
  // it, so deeper values never leave text behind.
  std::string text;
  std::string fault;

  std::optional<std::uint64_t> port;
  std::optional<std::string> key;
  // The outer optional records that the field appeared, which lets store detect duplicates; the
  // inner one keeps an explicit null apart from a string.
  std::optional<std::optional<std::string>> mode;
  std::optional<std::optional<std::string>> url;

  // Setting ec stops the parser; Impl::record then uses this message in place of the generic error
  // text.
  bool fail(error_code& ec, std::string message) {
    fault = std::move(message);
    ec = make_error_code(boost::system::errc::invalid_argument);
    return false;
  }

  // A value directly inside the outermost container names the field it fills.
  bool at_field_value() const { return depth == 1; }

  // In array form, each value at depth 1 claims the next position: [26104, "k", null, null] fills
  // port, key, mode and url, and a fifth value is a fault. In object form on_key has already set
  // current.
  bool start_field_value(error_code& ec) {
    if (form == Form::array) {
      if (elements == 4)
        return fail(ec, "trailing element, expected struct Config with 4 elements");
      current = static_cast<Field>(elements);
      ++elements;
    }
    return true;
  }

  bool type_fault(error_code& ec, const char* kind) {
    return fail(ec,
                std::string("invalid type: ") + kind + " for field `" + field_name(current) + "`");
  }

  // Rejects a bare scalar document, ignores values nested deeper, and at depth 1 lets only an
  // unknown key hold this kind. For example, {"port": true} fails with "invalid type: boolean for
  // field `port`".
  bool scalar(error_code& ec, const char* kind) {
    if (depth == 0)
      return fail(ec, std::string("invalid type: ") + kind + ", expected struct Config");
    if (!at_field_value())
      return true;
    if (!start_field_value(ec))
      return false;
    if (current == Field::other)
      return true;
    return type_fault(ec, kind);
  }

  // The outermost container fixes the form. A container as the value of a known field is a type
  // fault; under an unknown key it is skipped together with everything inside it.
  bool container_begin(error_code& ec, Form kind) {
    if (depth == 0) {
      form = kind;
    } else if (at_field_value()) {
      if (!start_field_value(ec))
        return false;
      if (current != Field::other)
        return type_fault(ec, kind == Form::object ? "map" : "sequence");
    }
    ++depth;
    return true;
  }

  // The checks run only when the outermost container closes. An array needs all four elements ([1,
  // "k"] gives "invalid length 2, ..."), and port and key must be present; mode and url may be
  // missing.
  bool container_end(error_code& ec) {
    --depth;
    if (depth != 0)
      return true;
    if (form == Form::array && elements < 4)
      return fail(ec, "invalid length " + std::to_string(elements) +
                          ", expected struct Config with 4 elements");
    if (!port)
      return fail(ec, "missing field `port`");
    if (!key)
      return fail(ec, "missing field `key`");
    return true;
  }

  // A second value for a known field fails even if it equals the first; repeated unknown keys are
  // never stored and so never clash.
  template <typename T> bool store(std::optional<T>& slot, T value, error_code& ec) {
    if (slot)
      return fail(ec, std::string("duplicate field `") + field_name(current) + "`");
    slot = std::move(value);
    return true;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) { return container_begin(ec, Form::object); }
  bool on_object_end(std::size_t, error_code& ec) { return container_end(ec); }
  bool on_array_begin(error_code& ec) { return container_begin(ec, Form::array); }
  bool on_array_end(std::size_t, error_code& ec) { return container_end(ec); }

  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    if (depth == 1)
      text.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, error_code&) {
    if (depth != 1)
      return true;
    text.append(part.data(), part.size());
    current = field_named(text);
    text.clear();
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t, error_code&) {
    if (depth == 1)
      text.append(part.data(), part.size());
    return true;
  }
  // A string at depth 1 fills key, mode or url; for port it is a type fault, so a quoted "26104"
  // is rejected.
  bool on_string(json::string_view part, std::size_t, error_code& ec) {
    if (depth == 0)
      return scalar(ec, "string");
    if (!at_field_value())
      return true;
    text.append(part.data(), part.size());
    std::string value = std::exchange(text, {});
    if (!start_field_value(ec))
      return false;
    switch (current) {
    case Field::key:
      return store(key, std::move(value), ec);
    case Field::mode:
      return store(mode, std::optional<std::string>(std::move(value)), ec);
    case Field::url:
      return store(url, std::optional<std::string>(std::move(value)), ec);
    case Field::port:
      return type_fault(ec, "string");
    case Field::other:
      break;
    }
    return true;
  }

  bool on_number_part(json::string_view part, error_code&) {
    if (depth == 1)
      text.append(part.data(), part.size());
    return true;
  }
  bool number(json::string_view part, error_code& ec) {
    if (depth == 0)
      return scalar(ec, "number");
    if (!at_field_value())
      return true;
    text.append(part.data(), part.size());
    std::string digits = std::exchange(text, {});
    if (!start_field_value(ec))
      return false;
    if (current == Field::other)
      return true;
    if (current != Field::port)
      return type_fault(ec, "number");
    // Numbers arrive as their source text. Accepting only plain digits rejects -1, 1.0 and 1e3,
    // and from_chars rejects anything above 18446744073709551615; each of these gives "invalid
    // value: ...".
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (!is_plain_unsigned(digits) || error != std::errc() || stop != end)
      return fail(ec, "invalid value: " + digits + ", expected an unsigned 64-bit integer");
    return store(port, value, ec);
  }
  bool on_int64(std::int64_t, json::string_view part, error_code& ec) { return number(part, ec); }
  bool on_uint64(std::uint64_t, json::string_view part, error_code& ec) { return number(part, ec); }
  bool on_double(double, json::string_view part, error_code& ec) { return number(part, ec); }

  bool on_bool(bool, error_code& ec) { return scalar(ec, "boolean"); }
  // null counts as a value only for mode and url; for port and key it is a type fault.
  bool on_null(error_code& ec) {
    if (depth == 0)
      return scalar(ec, "null");
    if (!at_field_value())
      return true;
    if (!start_field_value(ec))
      return false;
    switch (current) {
    case Field::mode:
      return store(mode, std::optional<std::string>(), ec);
    case Field::url:
      return store(url, std::optional<std::string>(), ec);
    case Field::port:
    case Field::key:
      return type_fault(ec, "null");
    case Field::other:
      break;
    }
    return true;
  }

  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

// The parser recurses once per nesting level; past this depth a file is rejected rather than
// allowed to exhaust the stack. Members of other names may nest this deep.
constexpr std::size_t max_nesting = 4000;

// Apart from the depth limit, boost::json's default options apply, so comments and trailing commas
// are refused.
json::parse_options strict_options() {
  json::parse_options options;
  options.max_depth = max_nesting;
  return options;
}

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

struct ConfigParser::Impl {
  json::basic_parser<ConfigHandler> parser{strict_options()};
  std::size_t line = 1;
  std::size_t column = 1;
  std::string fault;

  void advance(std::string_view consumed) {
    for (char c : consumed) {
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  }

  void record(const error_code& ec) {
    // Prefers the handler's own message; otherwise ec holds a syntax error from the parser itself.
    std::string what = parser.handler().fault.empty() ? ec.message() : parser.handler().fault;
    fault = what + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool feed(std::string_view piece, bool more) {
    if (!fault.empty())
      return false;
    // Once the value is complete, only whitespace may follow. It still advances the position, so a
    // later stray character is located correctly.
    if (parser.done()) {
      for (char c : piece) {
        if (!is_json_whitespace(c)) {
          fault = "trailing characters at line " + std::to_string(line) + " column " +
                  std::to_string(column);
          return false;
        }
        advance(std::string_view(&c, 1));
      }
      return true;
    }
    error_code ec;
    // more tells the parser whether further pieces can follow; finish passes false so that an
    // unfinished text becomes a fault.
    std::size_t used = parser.write_some(more, piece.data(), piece.size(), ec);
    advance(piece.substr(0, used));
    if (ec) {
      record(ec);
      return false;
    }
    // The parser stops short of the piece's end only once the value is complete.
    return used == piece.size() || feed(piece.substr(used), more);
  }
};

ConfigParser::ConfigParser() : impl_(std::make_unique<Impl>()) {}
ConfigParser::~ConfigParser() = default;

// An empty piece is skipped and never reaches the parser; after a fault, every write returns
// false.
bool ConfigParser::write(std::string_view piece) {
  return piece.empty() || impl_->feed(piece, true);
}

// Feeding an empty final piece with more set to false completes the parse or records a fault. With
// no fault, the parser has finished a container whose closing checked that port and key are
// present, so dereferencing them below holds.
ConfigResult ConfigParser::finish() {
  if (!impl_->parser.done())
    impl_->feed({}, false);
  if (!impl_->fault.empty())
    return ConfigResult(boost::system::in_place_error, impl_->fault);
  auto& h = impl_->parser.handler();
  Config config;
  config.port = *h.port;
  config.key = std::move(*h.key);
  config.mode = h.mode.value_or(std::nullopt);
  config.url = h.url.value_or(std::nullopt);
  return config;
}

} // namespace quav::proxy
