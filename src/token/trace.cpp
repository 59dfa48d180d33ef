#include "token/trace.h"

namespace vesk::trace {

std::atomic<size_t> HELD{0};
std::atomic<uint64_t> LEXED_TOKENS{0};
std::atomic<uint64_t> LEXED_NANOS{0};

}  // namespace vesk::trace
