// The device-capable entry of a full scan. A pattern the device form can express (kinds and any
// token, under optional and counted repetitions, with no register) may run split between the
// host's pool and a CUDA device; the call site learns from each run's time whether the host, the
// split or a race of the two serves calls of a size best. Everything else, and every call when no
// device is present, is the host engine's scan.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa/nfa_device.h"
#include "engine/result.h"
#include "gpu/cuda/cuda.h"
#include "lang/ast.h"
#include "scan/compiled.h"

namespace vesk::gpu {

// Which backend produced a call's spans.
enum class Backend : uint8_t { Host = 1, Split = 2 };

struct Scanned {
    std::vector<engine::Span> spans;
    Backend backend = Backend::Host;
};

// The pattern's shape is one the device form can express.
bool eligible_shape(const ast::Pattern& pattern);
// The pattern compares token text: a literal, a register read or a bind.
bool compares_classes(const ast::Pattern& pattern);
// The pattern reads anything of a token beyond its kind.
bool reads_token_properties(const ast::Pattern& pattern);

// The longest run a device form may make: every anchor's run reads at most this many tokens.
inline constexpr size_t MAX_DEVICE_RUN = 64;

// Whether the pattern may run on a device at all, decided from the tree alone (no device probe,
// no compilation).
bool device_candidate(const ast::Pattern& pattern);

// The device form of a program, when every instruction can be expressed: Kind and Any atoms,
// splits, jumps, saves and the match.
std::optional<nfa::GpuNfa> form_of(const nfa::Program& program);

// The device form of the pattern when a device is present and the pattern qualifies; probes the
// device (once per process) only for a candidate.
std::optional<nfa::GpuNfa> device_form(const ast::Pattern& pattern);

// Every match of a compiled pattern over the input, with the backend that found it.
Scanned scan_with_backend(const compiled::CompiledPattern& p, std::string_view input);
// Compile, then call: the same for a tree used once (tests).
Scanned scan_with_backend(const ast::Pattern& pattern, std::string_view input);

// Every match of a compiled pattern with its registers: through the device backend when it can
// take the pattern, else the compiled pattern's own road.
std::vector<engine::Match> all(const compiled::CompiledPattern& p, std::string_view bytes);
// The same, held as bare spans when the pattern binds nothing.
compiled::AllMatches all_held(const compiled::CompiledPattern& p, std::string_view bytes);
// The same handed to `take` in parts, in order: a slab's at a time where the compiled pattern's
// slabs take a long input, else all in one part. `take` stops the call by answering false.
void all_in_parts(const compiled::CompiledPattern& p, std::string_view bytes,
                  const std::function<bool(compiled::AllMatches)>& take);

namespace cuda {

// Places one call on the host, the split or a race, as the placement record chooses, and reports
// the times back to it. A race answers with the host's spans.
Scanned scan_placed(const Gpu& device, const nfa::GpuNfa& program, const compiled::CompiledPattern& p,
                    std::string_view input);

}  // namespace cuda

}  // namespace vesk::gpu
