#pragma once

namespace quav::proxy {

// Raises this process's soft limit of open files to its hard limit: each client connection and
// each upstream connection takes a descriptor, and the usual soft limit of 1024 would let a few
// hundred idle clients shut out every other one.
void raise_open_file_limit();

} // namespace quav::proxy
