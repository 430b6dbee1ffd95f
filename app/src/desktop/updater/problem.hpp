#pragma once
// Every expected failure of an update is a value that carries the one line the user sees.

#include <boost/system/result.hpp>

#include <string>

namespace quav::desktop::updater {

struct Problem {
  std::string what;
};

template <class T = void> using Result = boost::system::result<T, Problem>;

} // namespace quav::desktop::updater
