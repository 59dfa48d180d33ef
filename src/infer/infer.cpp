// The unfielded driver: examples to columns to slots, ranges chosen against the counter-examples,
// then the spelled pattern parsed and verified with the scan entry points.
#include <algorithm>

#include "base/interrupt.h"
#include "infer/infer.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "scan/compiled.h"

namespace vesk::infer {

namespace {

// One example as the verification needs it: its bytes and the span of its significant tokens.
struct Example {
    std::string_view bytes;
    engine::Span whole;
};

InferResult<ast::Pattern> parsed(const std::string& source) {
    parser::PResult<ast::Pattern> tree = parser::parse(source);
    if (!tree) return err(InferError{InferError::Unparsed{source, tree.error().msg}});
    return std::move(tree).value();
}

// The indices of the counter-examples the source matches anywhere, ascending.
InferResult<std::vector<size_t>> matched_counters(const std::string& source, std::span<const std::string> against) {
    InferResult<ast::Pattern> tree = parsed(source);
    if (!tree) return err(std::move(tree).error());
    std::vector<size_t> matched;
    if (against.empty()) return matched;
    const auto pattern = compiled::compile(std::move(*tree), {});
    for (size_t i = 0; i < against.size(); ++i) {
        interrupt::poll();
        if (compiled::any(*pattern, against[i])) matched.push_back(i);
    }
    return matched;
}

// The source must parse, match every example from its first significant token to its last, and
// (when asked, for a form the range choice did not test) miss every counter-example.
InferResult<Unit> verified(const std::string& source, std::span<const Example> examples,
                           std::span<const std::string> against) {
    InferResult<ast::Pattern> tree = parsed(source);
    if (!tree) return err(std::move(tree).error());
    const auto pattern = compiled::compile(std::move(*tree), {});
    for (size_t i = 0; i < examples.size(); ++i) {
        interrupt::poll();
        const std::vector<engine::Span> spans = compiled::spans(*pattern, examples[i].bytes);
        const engine::Span whole = examples[i].whole;
        const bool found = std::any_of(spans.begin(), spans.end(), [&](const engine::Span& s) {
            return s.start == whole.start && s.end == whole.end;
        });
        if (!found) return err(InferError{InferError::Unverified{i, source}});
    }
    for (size_t i = 0; i < against.size(); ++i) {
        interrupt::poll();
        if (compiled::any(*pattern, against[i])) return err(InferError{InferError::Matched{i, source}});
    }
    return Unit{};
}

// Applies typed ranges, one at a time and only while each strictly lowers the number of
// counter-examples matched, until none is matched. Orbit narrowings stay put throughout.
InferResult<Unit> choose_ranges(std::vector<Slot>& slots, std::span<const std::string> against) {
    struct Pending {
        size_t slot;
        std::optional<Narrowing> range;  // none once applied for good
    };
    std::vector<Pending> candidates;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].narrowing && std::holds_alternative<Narrowing::Range>(slots[i].narrowing->form)) {
            candidates.push_back({i, std::move(slots[i].narrowing)});
            slots[i].narrowing.reset();
        }
    }
    InferResult<std::vector<size_t>> matched = matched_counters(spell(slots), against);
    if (!matched) return err(std::move(matched).error());
    while (!matched->empty()) {
        std::optional<size_t> best;
        size_t best_count = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            if (!candidates[c].range) continue;
            Slot& slot = slots[candidates[c].slot];
            slot.narrowing = candidates[c].range;
            InferResult<std::vector<size_t>> trial = matched_counters(spell(slots), against);
            slot.narrowing.reset();
            if (!trial) return err(std::move(trial).error());
            if (!best || trial->size() < best_count) {
                best = c;
                best_count = trial->size();
            }
        }
        if (!best || best_count >= matched->size())
            return err(InferError{InferError::Matched{matched->front(), spell(slots)}});
        slots[candidates[*best].slot].narrowing = std::move(candidates[*best].range);
        candidates[*best].range.reset();
        matched = matched_counters(spell(slots), against);
        if (!matched) return err(std::move(matched).error());
    }
    return Unit{};
}

}  // namespace

InferResult<Inferred> infer_against(std::span<const std::string> examples, std::span<const std::string> against,
                                    bool anchored) {
    if (examples.size() < 2) return err(InferError{InferError::TooFew{examples.size()}});
    std::vector<std::vector<Tok>> toks;
    toks.reserve(examples.size());
    // Each example's lex, alignment and check costs at most its own tokens times the columns,
    // so a look for Ctrl-C per example is often enough.
    for (size_t i = 0; i < examples.size(); ++i) {
        interrupt::poll();
        toks.push_back(significant_toks(examples[i]));
        if (toks.back().empty()) return err(InferError{InferError::Empty{i}});
    }

    const size_t count = examples.size();
    std::vector<Column> columns;
    columns.reserve(toks[0].size());
    // A column holds a place for every example: megabytes each over a large input.
    for (const Tok& t : toks[0]) {
        interrupt::poll();
        columns.push_back(Column::make(count, 0, t));
    }
    for (size_t x = 1; x < count; ++x) {
        interrupt::poll();
        if (columns.size() * toks[x].size() > MAX_ALIGNED_PAIRS)
            return err(InferError{InferError::TooLong{x, toks[x].size(), columns.size()}});
        columns = fold(std::move(columns), x, toks[x], count);
    }

    std::vector<Slot> slots = slots_of(columns);
    columns = {};
    if (InferResult<Unit> chosen = choose_ranges(slots, against); !chosen) return err(std::move(chosen).error());

    std::vector<Example> whole;
    whole.reserve(count);
    for (size_t i = 0; i < count; ++i)
        whole.push_back({examples[i], engine::Span{toks[i].front().start, toks[i].back().end}});
    toks = {};

    Inferred out;
    out.source = spell(slots);
    // The range choice already ran the counter-examples against this very source.
    if (InferResult<Unit> ok = verified(out.source, whole, {}); !ok) return err(std::move(ok).error());
    if (anchored) {
        std::string source = anchored_source(slots);
        if (InferResult<Unit> ok = verified(source, whole, against); !ok) return err(std::move(ok).error());
        out.anchored = std::move(source);
    }
    out.slots = std::move(slots);
    return out;
}

}  // namespace vesk::infer
