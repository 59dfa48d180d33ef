#include "base/interrupt.h"

namespace vesk::interrupt {

std::atomic<uint32_t> RAISED{0};

void stop() { throw Interrupted{}; }

}  // namespace vesk::interrupt
