// `vesk.StreamScanner`: a streaming scan over a Pattern, fed chunk by chunk.
#pragma once

#include "binding.h"

namespace vesk_py {

PyTypeObject* stream_scanner_type();

}  // namespace vesk_py
