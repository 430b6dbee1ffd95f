/*
 * Formats a report of a second launch and passes that launch on to the pages. second_instance_line
 * quotes each argument through quoted and joins them into a bracketed list placed between the
 * package name and the working directory. on_second_instance prints that line, then moves the same
 * arguments and directory into a JSON payload and emits it as "single-instance". A failed emit
 * ends the process at once with status 1.
 */
#include "shell/second_instance.hpp"

#include "common/print_line.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <iostream>

namespace quav::shell {
namespace {

// As a string literal would show it: backslash and quote escaped, control characters as
// escape sequences, everything else (valid UTF-8 included) unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f)
        out += fmt::format("\\u{{{:x}}}", byte);
      else
        out += c;
    }
  }
  out += '"';
  return out;
}

} // namespace

std::string second_instance_line(std::string_view package, const std::vector<std::string>& args,
                                 std::string_view cwd) {
  std::string list = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0)
      list += ", ";
    list += quoted(args[i]);
  }
  list += "]";
  // Package and cwd go in as they are, unquoted. For example, package q, args {"a b"} and cwd /tmp
  // give q, ["a b"], /tmp.
  return fmt::format("{}, {}, {}", package, list, cwd);
}

void on_second_instance(const desktop::AppHandle& app, std::vector<std::string> args,
                        std::string cwd) {
  // The line is built from args before the loop below moves each string out of it.
  print_line(second_instance_line(app.package_info().name, args, cwd));
  boost::json::array list;
  for (auto& arg : args)
    list.emplace_back(std::move(arg));
  const boost::json::object payload{{"args", std::move(list)}, {"cwd", std::move(cwd)}};
  if (auto emitted = app.emit_all("single-instance", payload); !emitted) {
    std::cerr << "cannot emit single-instance: " << emitted.error().message() << std::endl;
    // std::_Exit ends the process without running destructors or atexit handlers; std::endl above
    // has already flushed the message.
    std::_Exit(1);
  }
}

} // namespace quav::shell
