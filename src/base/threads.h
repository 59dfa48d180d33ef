// Hardware threads available to the process: the affinity mask, capped by the cgroup CPU quota.
#pragma once

#include <cstddef>

namespace vesk::threads {

// At least 1. Computed once per process.
size_t available();

}  // namespace vesk::threads
