#pragma once
// How the running copy learns that a second copy was started.

#include "desktop/app.hpp"

#include <string>
#include <vector>

namespace quav::shell {

// `name, ["arg", ...], cwd`: each argument quoted and escaped as a string literal.
std::string second_instance_line(std::string_view package, const std::vector<std::string>& args,
                                 std::string_view cwd);

// Prints the line and emits "single-instance" {args, cwd} to every window.
void on_second_instance(const desktop::AppHandle& app, std::vector<std::string> args,
                        std::string cwd);

} // namespace quav::shell
