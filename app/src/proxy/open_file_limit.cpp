#include "proxy/open_file_limit.hpp"

#include <sys/resource.h>

namespace quav::proxy {

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
    return;
  limit.rlim_cur = limit.rlim_max;
  // Refused only for a hard limit above what the kernel allows; the soft limit then stays.
  setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace quav::proxy
