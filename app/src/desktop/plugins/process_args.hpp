#pragma once

#include <string>
#include <vector>

namespace quav::desktop::plugins {

// This process's command line, program path first, as it was started.
std::vector<std::string> process_args();

} // namespace quav::desktop::plugins
