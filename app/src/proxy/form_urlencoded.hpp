#pragma once
// application/x-www-form-urlencoded bodies, read as the URL Standard reads them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quav::proxy {

// Name-value pairs in the order of their first appearance; a repeated name keeps its last value.
using FormFields = std::vector<std::pair<std::string, std::string>>;

FormFields parse_form_fields(std::string_view body);

// Bytes decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

// {"name": "value", ...} with JSON string escapes; "{}" for no fields.
std::string form_fields_json(const FormFields& fields);

} // namespace quav::proxy
