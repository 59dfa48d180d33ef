/*
 * Throws the message as a Panic for callers up the stack to catch.
 */
#include "base/panic.h"

namespace vesk {

void fatal(std::string message) { throw Panic(std::move(message)); }

}  // namespace vesk
