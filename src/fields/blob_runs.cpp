// Stub: the entropy scan is not built yet, so no text has blob runs.
#include "fields/blob_runs.h"

namespace vesk::spectral {

std::vector<Span> long_spans(std::string_view, size_t, size_t, size_t) { return {}; }

std::vector<Span> runs_over_spans(std::string_view, const std::vector<Span>&, uint8_t, size_t) { return {}; }

}  // namespace vesk::spectral
