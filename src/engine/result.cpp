/*
 * Builds the register spans of a match and moves a whole match to a later offset. Writers go
 * through `as_mut_slice`, which first gives a shared array its own copy, so shifting one match
 * leaves others holding that array unchanged. A broken size limit or an overflowing register
 * offset ends in `fatal`.
 */
#include "engine/result.h"

#include <algorithm>
#include <limits>

#include "base/panic.h"

namespace vesk::engine {

Regs Regs::inline_of(std::span<const Span> spans) {
    if (spans.size() > 2) fatal("slice index out of range: an inline register set holds at most two spans");
    Inline in;
    in.count = static_cast<uint8_t>(spans.size());
    std::copy(spans.begin(), spans.end(), in.slots);
    return Regs{in};
}

Regs Regs::shared_of(std::span<const Span> spans) {
    Shared sh;
    // An empty input still gives a Shared set of length 0, which `is_none` does not report as
    // None.
    sh.spans = std::shared_ptr<Span[]>(new Span[spans.size()]);
    std::copy(spans.begin(), spans.end(), sh.spans.get());
    sh.len = spans.size();
    return Regs{std::move(sh)};
}

std::span<const Span> Regs::as_slice() const {
    if (const auto* in = std::get_if<Inline>(&v)) {
        if (in->count > 2) fatal("slice index out of range: an inline register set holds at most two spans");
        return {in->slots, in->count};
    }
    if (const auto* sh = std::get_if<Shared>(&v)) return {sh->spans.get(), sh->len};
    return {};
}

std::span<Span> Regs::as_mut_slice() {
    if (auto* in = std::get_if<Inline>(&v)) {
        if (in->count > 2) fatal("slice index out of range: an inline register set holds at most two spans");
        return {in->slots, in->count};
    }
    if (auto* sh = std::get_if<Shared>(&v)) {
        if (sh->spans.use_count() > 1) {
            // Another match holds the array: give this one its own copy before it changes.
            std::shared_ptr<Span[]> own(new Span[sh->len]);
            std::copy(sh->spans.get(), sh->spans.get() + sh->len, own.get());
            sh->spans = std::move(own);
        }
        if (sh->spans.use_count() > 1) fatal(SOLE_HOLDER_MSG);
        return {sh->spans.get(), sh->len};
    }
    return {};
}

namespace {

void shift_span(Span& s, uint32_t by) {
    // The builtin stores the wrapped sum even on overflow, so `fatal` must stop the run before
    // that offset is read.
    if (__builtin_add_overflow(s.start, by, &s.start) || __builtin_add_overflow(s.end, by, &s.end)) {
        fatal(SHIFT_REGISTER_MSG);
    }
}

}  // namespace

Match Match::shifted(size_t by) && {
    // Registers hold 32-bit offsets, so a wider shift would be cut short by the cast below. With
    // `by` = 100, a span 5..9 becomes 105..109.
    if (by > std::numeric_limits<uint32_t>::max()) fatal(SHIFT_WINDOW_MSG);
    const auto by32 = static_cast<uint32_t>(by);
    start += by;
    end += by;
    for (Span& s : regs.as_mut_slice()) shift_span(s, by32);
    if (lists) {
        for (auto& [index, spans] : *lists) {
            for (Span& s : spans) shift_span(s, by32);
        }
    }
    return std::move(*this);
}

}  // namespace vesk::engine
