// The blob runs of a large text found on the scheduler's parallel fill: exactly the spans the
// serial pair (long spans, then runs over them) gives, whatever the number of threads.
#pragma once

#include <string_view>
#include <vector>

#include "token/blob_runs.h"

namespace vesk::spectral {

std::vector<Span> high_entropy_runs_parallel(std::string_view text);

// The same with the width (hardware threads) given, so that tests can vary the piece layout.
std::vector<Span> high_entropy_runs_parallel_with(std::string_view text, size_t threads);

}  // namespace vesk::spectral
