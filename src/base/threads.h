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

// While one lives, work the current thread cuts is cut for one worker: `pool_width()` answers 1
// there. For a call whose work is a few tens of kilobytes, as a stream's push of a chunk is:
// workers woken for a few microseconds each spin on for longer than the work took, so handing
// it to the pool costs several times the CPU of doing it in place. Scopes nest.
class OneWorker {
public:
    OneWorker();
    ~OneWorker();
    OneWorker(const OneWorker&) = delete;
    OneWorker& operator=(const OneWorker&) = delete;

private:
    bool was_;
};

// How many items a leaf of work handed to the pool takes at least: about four leaves a worker (so
// that workers that finish early take more), never fewer than `least` items.
size_t leaf_items(size_t items, size_t least);

}  // namespace vesk::threads
