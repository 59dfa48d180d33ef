// Significant-token streams over the parts of a parallel lex: `Parts`, the read-only view that
// parallel workers share; `PartsCursor`, one worker's reader, which remembers the part it read
// last; and `OwnedStream`, a stream that owns the parallel lex of a whole input, lent from the
// calling thread's workspace and handed back when the stream is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/parallel_lex.h"
#include "base/panic.h"
#include "nfa/sig_stream.h"
#include "token/lexer.h"
#include "token/token.h"

namespace vesk::nfa {

// The significant parts of one input, in order, with the running counts of their tokens:
// bases[k] tokens lie in the parts before part k, and the last entry is the total.
struct Parts {
    std::span<const lexer::Significant> parts;
    std::span<const size_t> bases;

    static std::vector<size_t> bases_of(std::span<const lexer::Significant> parts);
    size_t len() const { return bases.empty() ? 0 : bases.back(); }
};

// The part holding a global significant index (below the total) and the index within it. `current`
// is tried first; otherwise the last part whose base is at or below the index (an empty part
// shares its base with the next one and is never chosen).
inline std::pair<size_t, size_t> locate_part(std::span<const size_t> bases, size_t& current, size_t index) {
    if (!(current + 1 < bases.size() && bases[current] <= index && index < bases[current + 1])) {
        if (bases.empty() || index >= bases.back()) fatal(STREAM_INDEX_MSG);
        current = static_cast<size_t>(std::upper_bound(bases.begin(), bases.end(), index) - bases.begin()) - 1;
    }
    return {current, index - bases[current]};
}

// One reader of a Parts view; a cursor belongs to one thread.
struct PartsCursor {
    const Parts* parts;
    size_t current = 0;
    // The part read before the current one. A read of a register's tokens, far behind the token
    // under test, goes to another part and back at every step; with the part it came from tried
    // second, neither way searches the parts, a search whose steps grow with the input's length.
    size_t before = 0;

    std::pair<size_t, size_t> locate(size_t index) {
        const std::span<const size_t> bases = parts->bases;
        if (!(current + 1 < bases.size() && bases[current] <= index && index < bases[current + 1])) {
            if (before + 1 < bases.size() && bases[before] <= index && index < bases[before + 1]) {
                std::swap(current, before);
            } else {
                before = current;
                return locate_part(bases, current, index);
            }
        }
        return {current, index - bases[current]};
    }
    token::TokenKind kind(size_t i) {
        const auto [k, l] = locate(i);
        return token::TokenKind::from_code(parts->parts[k].codes[l]);
    }
    // The kind's code, as stored: no kind is made where only the code is compared.
    uint32_t code(size_t i) {
        const auto [k, l] = locate(i);
        return parts->parts[k].codes[l];
    }
    std::pair<uint32_t, uint32_t> span(size_t i) {
        const auto [k, l] = locate(i);
        return parts->parts[k].spans[l];
    }
    size_t len() const { return parts->len(); }
};
static_assert(SigStream<PartsCursor>);

// The global index of the first significant token starting at or after the byte offset; the
// total when there is none.
size_t first_at_or_after_over_parts(const Parts& parts, uint32_t offset);

// The parallel lex of one whole input, owned: the thread's significant workspace is taken when
// the stream is made and handed back to the slot of the thread that drops it.
class OwnedStream {
public:
    // Lexes the input: in pieces on the scheduler from the parallel-lex threshold on, else into
    // one part.
    static OwnedStream over(std::string_view bytes);
    static OwnedStream over(std::string_view bytes, const parallel_lex::Cutting& cutting);
    // The first `filled` parts of a workspace the caller lexed into.
    static OwnedStream of_parts(parallel_lex::OwnedParts parts, size_t filled);

    OwnedStream(OwnedStream&&) noexcept = default;
    OwnedStream& operator=(OwnedStream&&) = delete;

    // What parallel workers share; valid while the stream lives.
    Parts view() const {
        return Parts{std::span<const lexer::Significant>(parts_.workspace().parts.data(), filled_), bases_};
    }
    size_t part_count() const { return filled_; }

    token::TokenKind kind(size_t i) {
        const auto [k, l] = locate_part(bases_, current_, i);
        return token::TokenKind::from_code(parts_.workspace().parts[k].codes[l]);
    }
    std::pair<uint32_t, uint32_t> span(size_t i) {
        const auto [k, l] = locate_part(bases_, current_, i);
        return parts_.workspace().parts[k].spans[l];
    }
    size_t len() const { return bases_.back(); }

private:
    OwnedStream(parallel_lex::OwnedParts parts, size_t filled, std::vector<size_t> bases)
        : parts_(std::move(parts)), filled_(filled), bases_(std::move(bases)) {}

    parallel_lex::OwnedParts parts_;
    size_t filled_;
    std::vector<size_t> bases_;
    size_t current_ = 0;
};
static_assert(SigStream<OwnedStream>);

}  // namespace vesk::nfa
