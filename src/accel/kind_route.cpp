#include "accel/kind_route.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "lang/nfa_analysis.h"
#include "token/trace.h"
#include "typed/eval.h"

namespace vesk::kind_route {

using ast::Pattern;

namespace {

// The code of a Kind atom a route may scan for.
std::optional<uint32_t> routable_kind_code(const Pattern& p) {
    const auto* a = p.as<Pattern::Atom>();
    if (!a) return std::nullopt;
    const auto* k = a->atom.as<ast::Atom::Kind>();
    if (!k || k->kind.tag == token::KindTag::Whitespace || k->kind.tag == token::KindTag::Custom) return std::nullopt;
    return k->kind.code();
}

// A cursor over the significant tokens of all parts as one sequence, skipping empty parts.
struct Cursor {
    std::span<const lexer::Significant> parts;
    size_t part = 0;
    size_t index = 0;

    void settle() {
        while (part < parts.size() && index >= parts[part].codes.size()) {
            ++part;
            index = 0;
        }
    }
    bool done() const { return part >= parts.size(); }
    uint32_t code() const { return parts[part].codes[index]; }
    const std::pair<uint32_t, uint32_t>& span() const { return parts[part].spans[index]; }
    void next() {
        ++index;
        settle();
    }
};

}  // namespace

std::optional<std::vector<uint32_t>> kind_sequence(const Pattern& pattern) {
    std::span<const Pattern> items(&pattern, 1);
    if (const auto* c = pattern.as<Pattern::Concat>()) items = c->items;
    if (items.empty()) return std::nullopt;
    std::vector<uint32_t> codes;
    for (const Pattern& item : items) {
        if (auto code = routable_kind_code(item)) {
            codes.push_back(*code);
            continue;
        }
        const auto* r = item.as<Pattern::Repeat>();
        if (!r || !r->max || *r->max != r->min || r->min < 1) return std::nullopt;
        const auto code = routable_kind_code(*r->sub);
        if (!code) return std::nullopt;
        // A count past the input's token capacity can never match; leave it to the engines.
        if (r->min > 4096) return std::nullopt;
        codes.insert(codes.end(), r->min, *code);
    }
    return codes;
}

namespace {

// The line test a zero-width item makes of the token after it: `^`, `$`, or a look at one.
std::optional<LineCheck> line_check_of(const Pattern& item) {
    const ast::AnchorKind* kind = nullptr;
    bool want = true;
    if (const auto* a = item.as<Pattern::Anchor>()) {
        kind = &a->kind;
    } else if (const auto* a = item.as<Pattern::Assert>()) {
        kind = nfa::line_look(*a);
        want = !a->negated;
    }
    if (kind == nullptr) return std::nullopt;
    if (kind->is<ast::AnchorKind::LineEnd>()) return LineCheck{true, want};
    if (kind->is<ast::AnchorKind::LineStart>()) return LineCheck{false, want};
    return std::nullopt;
}

}  // namespace

std::optional<TestedSequence> tested_kind_sequence(const Pattern& pattern) {
    std::span<const Pattern> items(&pattern, 1);
    if (const auto* c = pattern.as<Pattern::Concat>()) items = c->items;
    if (items.empty()) return std::nullopt;
    TestedSequence out;
    out.lines.emplace_back();
    bool tested = false;
    for (const Pattern& item : items) {
        if (auto check = line_check_of(item)) {
            out.lines.back().push_back(*check);
            tested = true;
            continue;
        }
        if (auto code = routable_kind_code(item)) {
            out.codes.push_back(*code);
            out.tests.emplace_back();
            out.lines.emplace_back();
            continue;
        }
        const auto* a = item.as<Pattern::Atom>();
        const auto* typed = a ? a->atom.as<ast::Atom::KindPred>() : nullptr;
        if (!typed || typed->kind.tag == token::KindTag::Whitespace || typed->kind.tag == token::KindTag::Custom)
            return std::nullopt;
        // A sub-pattern clause searches with the program compiled beside the pattern's own, which
        // a route has not; the engines keep it.
        if (std::any_of(typed->pred.clauses.begin(), typed->pred.clauses.end(),
                        [](const typed::Clause& c) { return c.field == typed::Field::Match; }))
            return std::nullopt;
        out.codes.push_back(typed->kind.code());
        out.tests.emplace_back(*typed);
        out.lines.emplace_back();
        tested = true;
    }
    if (out.codes.empty() || !tested) return std::nullopt;
    return out;
}

std::optional<KindRun> kind_run(const Pattern& pattern) {
    const auto* r = pattern.as<Pattern::Repeat>();
    if (!r || r->greed != ast::Greediness::Greedy || !r->max || r->min < 1 || !(r->min < *r->max)) return std::nullopt;
    const auto code = routable_kind_code(*r->sub);
    if (!code) return std::nullopt;
    return KindRun{*code, r->min, *r->max};
}

std::optional<BalancedAny> balanced_any(const Pattern& pattern) {
    const auto* b = pattern.as<Pattern::Balanced>();
    if (!b) return std::nullopt;
    const auto* star = b->sub->as<Pattern::Star>();
    if (!star) return std::nullopt;
    const auto* a = star->sub->as<Pattern::Atom>();
    if (!a || !a->atom.is<ast::Atom::Any>()) return std::nullopt;
    return BalancedAny{b->bracket};
}

namespace {

// The scans below read the parts as one sequence from their first token, appending spans to
// `out`, and return where they stopped: the end of the parts, or, when more tokens follow them
// (`ends_input` false), the first start they could not decide without those tokens. A scan begun
// again there, with the tokens that follow, goes on exactly as one scan of the whole would.

// The index of the first code from `from` on equal to `code` in one part, or the part's size: a
// plain loop over the codes array, which most tokens leave after one compare.
size_t next_of(const std::vector<uint32_t>& codes, size_t from, uint32_t code) {
    const uint32_t* c = codes.data();
    const size_t n = codes.size();
    while (from < n && c[from] != code) ++from;
    return from;
}

// What a sequence's test reads past its last token decides.
enum class Ahead : uint8_t { Holds, Fails, Undecided };

// Every place passes on its kind alone, and nothing past the sequence is read.
struct KindAlone {
    bool operator()(size_t, const KindSpan&) const { return true; }
    bool looks_ahead() const { return false; }
    Ahead ahead(const Cursor&, bool) const { return Ahead::Holds; }
};

// `passes(k, span)`: whether the token at `span`, of place k's kind, takes place k.
template <class Passes = KindAlone>
Cursor sequence_from(std::span<const uint32_t> codes, std::span<const lexer::Significant> parts, bool ends_input,
                     std::vector<KindSpan>& out, const Passes& passes = {}) {
    Cursor at{parts};
    at.settle();
    // A single kind: every token of that kind is a match, and nothing is left undecided.
    if (codes.size() == 1 && !passes.looks_ahead()) {
        for (const lexer::Significant& part : parts)
            for (size_t i = next_of(part.codes, 0, codes[0]); i < part.codes.size();
                 i = next_of(part.codes, i + 1, codes[0]))
                if (passes(0, part.spans[i])) out.push_back(part.spans[i]);
        return Cursor{parts, parts.size(), 0};
    }
    while (!at.done()) {
        // Skip, within the part, to the next token that can open the sequence.
        at.index = next_of(at.parts[at.part].codes, at.index, codes[0]);
        at.settle();
        if (at.done()) break;
        Cursor probe = at;
        size_t k = 0;
        uint32_t last_end = 0;
        while (k < codes.size() && !probe.done() && probe.code() == codes[k] && passes(k, probe.span())) {
            last_end = probe.span().second;
            probe.next();
            ++k;
        }
        const Ahead verdict = k == codes.size() ? passes.ahead(probe, ends_input) : Ahead::Fails;
        if (verdict == Ahead::Holds) {
            out.emplace_back(at.span().first, last_end);
            at = probe;
        } else if (verdict == Ahead::Undecided) {
            return at;
        } else if (probe.done() && !ends_input) {
            return at;
        } else {
            at.next();
        }
    }
    return at;
}

Cursor run_from(uint32_t code, uint64_t min, uint64_t max, std::span<const lexer::Significant> parts, bool ends_input,
                std::vector<KindSpan>& out) {
    Cursor at{parts};
    at.settle();
    while (!at.done()) {
        Cursor probe = at;
        uint64_t count = 0;
        uint32_t last_end = 0;
        while (count < max && !probe.done() && probe.code() == code) {
            last_end = probe.span().second;
            probe.next();
            ++count;
        }
        // A run that reaches the end may go on in the tokens after: greedy, it takes them too.
        if (count < max && probe.done() && !ends_input) return at;
        if (count >= min) {
            out.emplace_back(at.span().first, last_end);
            at = probe;
        } else if (count > 0) {
            // Every start inside a run too short for min is shorter still.
            at = probe;
        } else {
            at.next();
        }
    }
    return at;
}

// A resumable scan over the input lexed in slabs: the tokens one slab leaves undecided lead the
// next slab's scan, so the spans are those of one scan over the whole lex.
template <class Scan>
std::vector<KindSpan> over_slabs(std::string_view bytes, const parallel_lex::Cutting& cutting, size_t slab_bytes,
                                 Scan&& scan) {
    std::vector<KindSpan> out;
    lexer::Significant lead;
    parallel_lex::lex_significant_slabs(bytes, cutting, [&](std::vector<lexer::Significant>& parts, bool last) {
        lead.codes.clear();
        lead.spans.clear();
        for (Cursor at = scan(std::span<const lexer::Significant>(parts), last, out); !at.done(); at.next()) {
            lead.codes.push_back(at.code());
            lead.spans.push_back(at.span());
        }
        std::swap(parts[0], lead);
    }, slab_bytes);
    return out;
}

}  // namespace

std::vector<KindSpan> scan_kind_sequence(std::span<const uint32_t> codes, std::span<const lexer::Significant> parts) {
    std::vector<KindSpan> out;
    if (codes.empty()) return out;
    sequence_from(codes, parts, true, out);
    return out;
}

std::vector<KindSpan> scan_kind_run(uint32_t code, uint64_t min, uint64_t max, std::span<const lexer::Significant> parts) {
    std::vector<KindSpan> out;
    run_from(code, min, max, parts, true, out);
    return out;
}

std::vector<KindSpan> scan_kind_sequence_slabs(std::span<const uint32_t> codes, std::string_view bytes,
                                               const parallel_lex::Cutting& cutting, size_t slab_bytes) {
    if (codes.empty()) return {};
    return over_slabs(bytes, cutting, slab_bytes, [&](std::span<const lexer::Significant> parts, bool last, std::vector<KindSpan>& out) {
        return sequence_from(codes, parts, last, out);
    });
}

namespace {

// Whether a token passes the line tests made of it, as the engines' anchors read them.
bool lines_pass(std::span<const LineCheck> checks, std::string_view input, const KindSpan& span) {
    for (const LineCheck& c : checks) {
        const bool holds =
            c.end ? ascii::line_end_after(input, span.second) : ascii::line_start_before(input, span.first);
        if (holds != c.want) return false;
    }
    return true;
}

// Whether a token takes its place in a tested sequence: its kind is already the place's code, so
// only the comparison and the line tests are asked, over the token's bytes.
struct PassesTests {
    const TestedSequence& sequence;
    std::string_view input;
    typed::ClockReading clock;
    bool operator()(size_t k, const KindSpan& span) const {
        if (!lines_pass(sequence.lines[k], input, span)) return false;
        const std::optional<ast::Atom::KindPred>& test = sequence.tests[k];
        if (!test) return true;
        typed::ClockProvider provider(clock);
        const std::string_view text = input.substr(span.first, span.second - span.first);
        return typed::matches_as(test->pred, test->kind, test->kind, text, provider);
    }
    bool looks_ahead() const { return sequence.reads_past_the_match(); }
    // A closing test reads the token after the match; with no token after it every anchor fails,
    // so only a negated look holds. Past the parts' end, the next slab's first token decides.
    Ahead ahead(const Cursor& next, bool ends_input) const {
        if (!looks_ahead()) return Ahead::Holds;
        const std::vector<LineCheck>& after = sequence.lines.back();
        if (next.done()) {
            if (!ends_input) return Ahead::Undecided;
            return std::all_of(after.begin(), after.end(), [](const LineCheck& c) { return !c.want; }) ? Ahead::Holds
                                                                                                       : Ahead::Fails;
        }
        return lines_pass(after, input, next.span()) ? Ahead::Holds : Ahead::Fails;
    }
};

}  // namespace

std::vector<KindSpan> scan_tested_sequence(const TestedSequence& sequence, std::string_view input,
                                           typed::ClockReading clock, std::span<const lexer::Significant> parts) {
    std::vector<KindSpan> out;
    if (sequence.codes.empty()) return out;
    sequence_from(sequence.codes, parts, true, out, PassesTests{sequence, input, clock});
    return out;
}

std::vector<KindSpan> scan_tested_sequence_slabs(const TestedSequence& sequence, std::string_view bytes,
                                                 typed::ClockReading clock, const parallel_lex::Cutting& cutting,
                                                 size_t slab_bytes) {
    if (sequence.codes.empty()) return {};
    const PassesTests passes{sequence, bytes, clock};
    return over_slabs(bytes, cutting, slab_bytes,
                      [&](std::span<const lexer::Significant> parts, bool last, std::vector<KindSpan>& out) {
                          return sequence_from(sequence.codes, parts, last, out, passes);
                      });
}

std::vector<KindSpan> scan_kind_run_slabs(uint32_t code, uint64_t min, uint64_t max, std::string_view bytes,
                                          const parallel_lex::Cutting& cutting, size_t slab_bytes) {
    return over_slabs(bytes, cutting, slab_bytes, [&](std::span<const lexer::Significant> parts, bool last, std::vector<KindSpan>& out) {
        return run_from(code, min, max, parts, last, out);
    });
}

std::vector<KindSpan> scan_balanced_parts(std::optional<token::BracketKind> bracket,
                                          std::span<const parallel_lex::PairedPart> parts) {
    auto is_opener = [&](uint32_t c) {
        if (bracket) return c == 10 + static_cast<uint32_t>(*bracket);
        return c >= 10 && c <= 12;
    };
    std::vector<uint64_t> bases{0};
    for (const parallel_lex::PairedPart& p : parts) bases.push_back(bases.back() + p.part.sig.codes.size());
    to_u32(bases.back(), "a token index within the stored width");
    auto phase = trace::Phase::begin("the balanced pass over the parts");
    std::vector<KindSpan> out;
    uint32_t last_end = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const lexer::PairedSignificant& part = parts[i].part;
        for (size_t t = 0; t < part.sig.codes.size(); ++t) {
            const uint32_t mate = part.mates[t];
            if (!is_opener(part.sig.codes[t]) || mate == lexer::NO_MATE || part.sig.spans[t].first < last_end) continue;
            size_t j = i;
            if (mate < bases[i] || mate >= bases[i + 1]) {
                const auto it = std::upper_bound(bases.begin(), bases.end(), uint64_t{mate});
                if (it == bases.begin() || it == bases.end()) fatal("a bracket partner lies within the parts");
                j = static_cast<size_t>(it - bases.begin()) - 1;
            }
            const size_t local = mate - bases[j];
            if (local >= parts[j].part.sig.spans.size()) fatal("a bracket partner lies within the parts");
            const uint32_t end = parts[j].part.sig.spans[local].second;
            out.emplace_back(part.sig.spans[t].first, end);
            last_end = end;
        }
    }
    return out;
}

}  // namespace vesk::kind_route
