#pragma once
// An expected failure as a value that carries the one line a user sees.

#include <boost/system/result.hpp>

#include <string>

namespace quav {

struct Problem {
  std::string what;
};

template <class T = void> using Result = boost::system::result<T, Problem>;

} // namespace quav
