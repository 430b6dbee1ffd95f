#pragma once
// Incremental reader of one Config from a JSON text fed in pieces.

#include "proxy/config.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quav::proxy {

class ConfigParser {
public:
  ConfigParser();
  ~ConfigParser();
  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  // Feeds the next piece of the text. Returns false on the first fault; error() then tells it.
  bool write(std::string_view piece);
  // Ends the text. Returns the record, or the description of the fault.
  ConfigResult finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace quav::proxy
