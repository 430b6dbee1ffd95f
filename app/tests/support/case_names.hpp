#pragma once
// Rows of a parameterised suite's table carry a `name`. `row_name` names each case after its row,
// and a `using quav::test::PrintTo;` beside the row's type prints the row as that name rather
// than as a dump of its bytes.

#include <concepts>
#include <ostream>
#include <string>

namespace quav::test {

template <class Row>
concept NamedRow = requires(const Row& row) {
  {std::string(row.name)};
};

template <NamedRow Row> void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

inline constexpr auto row_name = [](const auto& info) { return std::string(info.param.name); };

} // namespace quav::test
