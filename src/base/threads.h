// Hardware threads available to the process: the affinity mask, capped by the cgroup CPU quota.
#pragma once

#include <cstddef>

namespace vesk::threads {

// At least 1. Computed once per process.
size_t available();

// The threads the scheduler's pool runs work on side by side, at most `available()` and at least
// 1: what work handed to the pool should be cut for. A pool of one worker (VANTREL_SCHED_WORKERS=1,
// a quota of one CPU) runs pieces one after another while the caller waits, so cutting for the
// machine's CPUs there buys nothing but the cutting. Read from the pool's plan, which does not
// start the pool; computed once per process.
size_t pool_width();

// How many items a leaf of work handed to the pool takes at least: about four leaves a worker (so
// that workers that finish early take more), never fewer than `least` items.
size_t leaf_items(size_t items, size_t least);

}  // namespace vesk::threads
