// Shape sets over a lex: the working set a pattern reads under, and fusing pattern kinds, which
// scans each kind's pattern with the engines over the tokens lexed so far.
#include "scan/shaping.h"

#include <algorithm>
#include <bitset>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/analyses.h"
#include "engine/leaf_test.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_scan.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "shapes/library.h"
#include "token/blob_runs.h"

namespace vesk::engine::shaping {

using lexer::TokenList;
using token::BracketKind;
using token::KindTag;
using token::Token;
using token::TokenKind;

custom::ShapeSet working_set(const ast::Pattern& pattern, const custom::ShapeSet& shapes) {
    std::vector<uint8_t> ids;
    pattern.custom_kinds(ids);
    std::vector<uint8_t> library_ids;
    for (uint8_t id : ids) {
        if (id >= 128) library_ids.push_back(id);
    }
    return shapes.with_library_shapes(library_ids);
}

bool changes_the_lex(const custom::ShapeSet& set) { return !set.shapes.empty() || !set.kinds.empty(); }

lexer::TokenList lex_under(std::string_view input, const custom::ShapeSet& set) {
    const std::vector<spectral::Span> runs = spectral::high_entropy_runs(input);
    return lex_under(input, runs, set, 0);
}

lexer::TokenList lex_under(std::string_view input, lexer::BlobRuns runs, const custom::ShapeSet& set,
                           size_t capacity_hint) {
    lexer::TokenList tokens = lexer::lex_with_shapes(input, runs, set, capacity_hint);
    if (!set.kinds.empty()) fuse_pattern_kinds(tokens, input, set);
    return tokens;
}

void fuse_spans(TokenList& tokens, std::span<const KindSpan> spans) {
    if (spans.empty()) return;
    TokenList out;
    out.reserve(tokens.size());
    size_t si = 0;
    size_t i = 0;
    while (i < tokens.size()) {
        const Token& t = tokens[i];
        if (si < spans.size() && t.start >= spans[si].start && t.end <= spans[si].end) {
            const KindSpan& sp = spans[si];
            out.push_back(Token{TokenKind::Custom(sp.id), sp.start, sp.end, 0});
            ++i;
            while (i < tokens.size() && tokens[i].end <= sp.end) ++i;
            ++si;
            continue;
        }
        out.push_back(t);
        ++i;
    }
    // Pair brackets again: those inside a fused span are gone, their partners lose them.
    std::vector<std::pair<BracketKind, size_t>> stack;
    for (size_t j = 0; j < out.size(); ++j) {
        Token& t = out[j];
        if (!t.kind.is_bracket()) continue;
        t.mate_plus_one = 0;
        if (t.kind.tag == KindTag::Open) {
            stack.emplace_back(t.kind.bracket(), j);
        } else if (!stack.empty() && stack.back().first == t.kind.bracket()) {
            const size_t o = stack.back().second;
            stack.pop_back();
            out[o].mate_plus_one = token::mate_value(j);
            t.mate_plus_one = token::mate_value(o);
        }
    }
    tokens = std::move(out);
}

std::optional<std::string_view> unit_text(std::string_view span) {
    auto digit = [&](size_t i) { return i < span.size() && span[i] >= '0' && span[i] <= '9'; };
    size_t i = 0;
    while (digit(i)) ++i;
    if (i == 0) return std::nullopt;
    if (i < span.size() && span[i] == '.' && digit(i + 1)) {
        ++i;
        while (digit(i)) ++i;
    }
    const std::string_view rest = span.substr(i);
    for (std::string_view sep : {std::string_view(" "), std::string_view("\xE2\x80\x89"),
                                 std::string_view("\xE2\x80\xAF"), std::string_view("\xC2\xA0")}) {
        if (rest.substr(0, sep.size()) == sep) return rest.substr(sep.size());
    }
    return rest;
}

namespace {

bool is_number_atom(const ast::Pattern& p) {
    const auto* a = p.as<ast::Pattern::Atom>();
    if (!a) return false;
    const auto* k = a->atom.as<ast::Atom::Kind>();
    return k && k->kind == TokenKind::Number;
}

bool unit_listed(const custom::PatternKind& kind, std::string_view span_bytes) {
    if (!kind.units) return false;
    const auto unit = unit_text(span_bytes);
    if (!unit) return false;
    return std::find(kind.units->begin(), kind.units->end(), *unit) != kind.units->end();
}

std::string_view bytes_of(std::string_view input, const std::pair<uint32_t, uint32_t>& span) {
    return input.substr(span.first, span.second - span.first);
}

}  // namespace

ast::Pattern combined_library_pattern(const std::vector<const custom::PatternKind*>& kinds) {
    if (kinds.empty()) return ast::Pattern();
    if (kinds.size() == 1) return *kinds[0]->pattern;
    // Every pattern a number followed by more: factor the number out, so one scan reads it once.
    const bool shared_number = std::all_of(kinds.begin(), kinds.end(), [](const custom::PatternKind* k) {
        const auto* c = k->pattern->as<ast::Pattern::Concat>();
        return c && c->items.size() >= 2 && is_number_atom(c->items[0]);
    });
    ast::Pattern::Alt alt;
    alt.mode = ast::AltMode::First;
    if (!shared_number) {
        for (const custom::PatternKind* k : kinds) alt.items.push_back(*k->pattern);
        return ast::Pattern(std::move(alt));
    }
    for (const custom::PatternKind* k : kinds) {
        const auto& items = k->pattern->as<ast::Pattern::Concat>()->items;
        if (items.size() == 2) {
            alt.items.push_back(items[1]);
        } else {
            ast::Pattern::Concat rest;
            rest.items.assign(items.begin() + 1, items.end());
            alt.items.push_back(ast::Pattern(std::move(rest)));
        }
    }
    const ast::Pattern number = kinds[0]->pattern->as<ast::Pattern::Concat>()->items[0];
    ast::Pattern::Concat out;
    out.items.push_back(number);
    out.items.push_back(ast::Pattern(std::move(alt)));
    return ast::Pattern(std::move(out));
}

namespace {

// Custom kind ids as a set: asking of each of a set's kinds costs one test, not a search of the
// library's ids, on every call that lexes under the library's kinds.
std::bitset<256> id_set(std::span<const uint8_t> ids) {
    std::bitset<256> set;
    for (const uint8_t id : ids) set.set(id);
    return set;
}

}  // namespace

void fuse_pattern_kinds_with(TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes,
                             std::span<const uint8_t> library_kind_ids, const KindScan& scan,
                             const ast::Pattern* combined) {
    const std::bitset<256> from_library = id_set(library_kind_ids);
    std::vector<const custom::PatternKind*> library, own;
    library.reserve(shapes.kinds.size());
    for (const custom::PatternKind& k : shapes.kinds) (from_library[k.id] ? library : own).push_back(&k);
    if (!library.empty()) {
        std::optional<ast::Pattern> own;
        if (!combined) combined = &own.emplace(combined_library_pattern(library));
        std::vector<KindSpan> fused;
        for (const auto& span : scan(*combined, input, tokens)) {
            if (span.first >= span.second) continue;
            const std::string_view text = bytes_of(input, span);
            for (const custom::PatternKind* k : library) {
                if (unit_listed(*k, text)) {
                    fused.push_back(KindSpan{span.first, span.second, k->id});
                    break;
                }
            }
        }
        fuse_spans(tokens, fused);
    }
    for (const custom::PatternKind* k : own) {
        std::vector<KindSpan> fused;
        for (const auto& span : scan(*k->pattern, input, tokens)) {
            if (span.first >= span.second) continue;
            if (k->units && !unit_listed(*k, bytes_of(input, span))) continue;
            fused.push_back(KindSpan{span.first, span.second, k->id});
        }
        fuse_spans(tokens, fused);
    }
}

namespace {

// A unit kind is a number, its unit word, and a look behind (a cue and at most `gap` more tokens
// ending at the unit) or a look ahead (a cue among the next `window` tokens) for a cue of one
// token. So no match lies where no cue token stands within reach of the unit.
struct UnitCue {
    ast::Pattern cue;
    size_t behind = 0;  // significant tokens ending with the unit where a cue may stand
    size_t ahead = 0;   // significant tokens after the unit where a cue may stand
};

// Atoms whose verdict is the token's alone (and the clock's): none reads a register, the input's
// context or spectra, or a whitespace token.
bool token_only(const ast::Atom& atom) {
    using A = ast::Atom;
    if (const auto* k = atom.as<A::Kind>()) return !k->kind.is(KindTag::Whitespace);
    if (const auto* b = atom.as<A::Byte>()) return b->cls != ast::ByteClass::Space;
    if (const auto* c = atom.as<A::Class>()) {
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            for (const A& m : *list)
                if (!token_only(m)) return false;
        return true;
    }
    return atom.is<A::Any>() || atom.is<A::Literal>() || atom.is<A::LiteralWithin>() || atom.is<A::BytePattern>() ||
           atom.is<A::KindPred>();
}

bool one_token_cue(const ast::Pattern& p) {
    if (const auto* a = p.as<ast::Pattern::Atom>()) return token_only(a->atom);
    if (const auto* alt = p.as<ast::Pattern::Alt>()) {
        return !alt->items.empty() && std::all_of(alt->items.begin(), alt->items.end(), one_token_cue);
    }
    if (const auto* c = p.as<ast::Pattern::Concat>()) return c->items.size() == 1 && one_token_cue(c->items[0]);
    return false;
}

// What the leaves of a cue may ask besides the token: nothing but the clock (`token_only`).
struct CueReader {
    typed::ClockReading now;
    std::optional<std::string_view> register_text(std::string_view) { return std::nullopt; }
    bool relative_magnitude(const ast::MagPred&, float) { return false; }
    bool register_kin(const ast::Atom::RegisterKin&) { return false; }
    bool spectral(const ast::Atom::Spectral&) { return false; }
    bool since(const ast::Atom::Since&, std::string_view, std::string_view) { return false; }
    typed::ClockReading clock() const { return now; }
};

bool cue_accepts(const ast::Pattern& p, const LeafToken& tok, CueReader& reader) {
    if (const auto* a = p.as<ast::Pattern::Atom>()) return leaf_matches(a->atom, tok, reader);
    if (const auto* alt = p.as<ast::Pattern::Alt>()) {
        if (const ast::WordList* words = alt->word_list()) return !word_list_accepts(*words, tok.text).empty();
        return std::any_of(alt->items.begin(), alt->items.end(),
                           [&](const ast::Pattern& item) { return cue_accepts(item, tok, reader); });
    }
    const auto* c = p.as<ast::Pattern::Concat>();
    return c != nullptr && c->items.size() == 1 && cue_accepts(c->items[0], tok, reader);
}

// The cue of a unit kind's pattern, none when it is not of the form above.
std::optional<UnitCue> unit_cue_of(const ast::Pattern& kind) {
    using P = ast::Pattern;
    const auto* c = kind.as<P::Concat>();
    if (!c || c->items.size() != 3) return std::nullopt;
    const auto* looks = c->items[2].as<P::Alt>();
    if (!looks || looks->items.size() != 2) return std::nullopt;
    const auto* back = looks->items[0].as<P::Assert>();
    const auto* fore = looks->items[1].as<P::Assert>();
    if (!back || !fore || back->negated || fore->negated) return std::nullopt;
    const auto* within = std::get_if<ast::Look::Within>(&fore->look.look);
    if (!std::holds_alternative<ast::Look::Behind>(back->look.look) || !within || within->at_least == 0)
        return std::nullopt;
    const auto* seq = back->sub->as<P::Concat>();
    if (!seq || seq->items.size() != 2) return std::nullopt;
    const auto* gap = seq->items[1].as<P::Repeat>();
    if (!gap || !gap->effective_max()) return std::nullopt;
    const auto* any = gap->sub->as<P::Atom>();
    if (!any || !any->atom.is<ast::Atom::Any>()) return std::nullopt;
    const P& cue = seq->items[0];
    if (!(cue == *fore->sub) || !one_token_cue(cue)) return std::nullopt;
    // One slack token each way: the filter only has to keep every start that can match.
    return UnitCue{cue, static_cast<size_t>(*gap->effective_max()) + 2, static_cast<size_t>(within->window) + 1};
}

// Whether a cue token stands near a unit, for units met in ascending order: each token is
// tested at most once, and only where some unit's reach covers it.
class CueScan {
public:
    CueScan(const UnitCue& cue, std::string_view bytes, const TokenList& toks, CueReader& reader)
        : cue_(cue), bytes_(bytes), toks_(toks), reader_(reader) {}

    // `rank`: how many significant tokens precede the unit.
    bool near(size_t rank) {
        const size_t lo = rank > cue_.behind ? rank - cue_.behind : 0;
        const size_t hi = rank + cue_.ahead;
        while (!found_.empty() && found_.front() < lo) found_.pop_front();
        while (at_ < toks_.size() && rank_ <= hi) {
            const Token& t = toks_[at_++];
            if (t.kind.tag == KindTag::Whitespace) continue;
            if (rank_ >= lo && cue_accepts(cue_.cue, LeafToken{t.kind, bytes_.substr(t.start, t.len())}, reader_))
                found_.push_back(rank_);
            ++rank_;
        }
        return !found_.empty();
    }

private:
    const UnitCue& cue_;
    std::string_view bytes_;
    const TokenList& toks_;
    CueReader& reader_;
    size_t at_ = 0;    // the next token to read
    size_t rank_ = 0;  // its rank when significant
    std::deque<size_t> found_;
};

// The library's kinds a set holds, scanned as one pattern. The pattern, its single-pass program
// (when the engine takes it) and what it asks of the set engine's analyses are made once per
// choice of kinds and kept for the process: the kinds' cues make it a large pattern, whose
// making would otherwise cost a short input's scan many times over.
struct LibraryFuse {
    ast::Pattern combined;
    std::optional<nfa::Program> program;
    AnalysisNeeds needs;
    // The words the pattern reads right after its leading number, when it is a number and then
    // one of a fixed set of words (as the unit kinds are): the set engine then tries the pattern
    // only at a number whose next token is one of them, found by one lookup, not at every token.
    std::optional<std::unordered_set<std::string_view>> unit_words;
    // The cues the kinds read near their units, when every kind reads one: then a number and a
    // unit word with no cue token of a kind that reads that word within the cue's reach cannot
    // match, and the pattern is not tried there.
    std::vector<UnitCue> cues;
    std::map<std::string, std::vector<uint32_t>, std::less<>> cues_of_word;
};

// Adds the exact words one of which a match of `p` begins with; false when a match can begin
// otherwise (an empty branch, a class, a literal under an orbit).
bool first_words(const ast::Pattern& p, std::unordered_set<std::string_view>& out) {
    if (const auto* a = p.as<ast::Pattern::Atom>()) {
        const auto* lit = a->atom.as<ast::Atom::Literal>();
        if (!lit || lit->text.empty() || lit->group.tag != orbit::OrbitGroup::Tag::Identity) return false;
        out.insert(lit->text);
        return true;
    }
    if (const auto* alt = p.as<ast::Pattern::Alt>()) {
        if (alt->items.empty()) return false;
        for (const ast::Pattern& item : alt->items)
            if (!first_words(item, out)) return false;
        return true;
    }
    if (const auto* c = p.as<ast::Pattern::Concat>()) return !c->items.empty() && first_words(c->items.front(), out);
    return false;
}

std::optional<std::unordered_set<std::string_view>> words_after_number(const ast::Pattern& p) {
    const auto* c = p.as<ast::Pattern::Concat>();
    if (!c || c->items.size() < 2 || !is_number_atom(c->items[0])) return std::nullopt;
    std::unordered_set<std::string_view> words;
    if (!first_words(c->items[1], words)) return std::nullopt;
    return words;
}

// The combined pattern's leftmost matches, tried only at the numbers its unit words follow. Every
// match begins with a number and one of the words, so no other start can match.
std::vector<engine::Span> spans_at_unit_words(const LibraryFuse& fuse, std::string_view bytes, const TokenList& toks) {
    const auto next_significant = [&](size_t i) {
        while (i < toks.size() && toks[i].kind.tag == KindTag::Whitespace) ++i;
        return i;
    };
    CueReader reader{typed::read_clock()};
    std::vector<std::optional<CueScan>> scans(fuse.cues.size());
    // Whether some kind that reads this unit word has a cue within reach of the unit.
    const auto cued = [&](std::string_view word, size_t unit_rank) {
        if (fuse.cues.empty()) return true;
        const auto it = fuse.cues_of_word.find(word);
        if (it == fuse.cues_of_word.end()) return true;
        for (uint32_t c : it->second) {
            if (!scans[c]) scans[c].emplace(fuse.cues[c], bytes, toks, reader);
            if (scans[c]->near(unit_rank)) return true;
        }
        return false;
    };
    std::vector<size_t> starts;
    size_t rank = 0;  // significant tokens before token i
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind.tag == KindTag::Whitespace) continue;
        ++rank;
        if (toks[i].kind != TokenKind::Number) continue;
        const size_t j = next_significant(i + 1);
        if (j >= toks.size()) continue;
        const std::string_view word = bytes.substr(toks[j].start, toks[j].len());
        if (fuse.unit_words->contains(word) && cued(word, rank)) starts.push_back(i);
    }
    if (starts.empty()) return {};
    const std::vector<std::optional<size_t>> ends = set_road::ends_at(fuse.combined, bytes, toks, starts, fuse.needs);
    std::vector<engine::Span> out;
    size_t taken_to = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (starts[k] < taken_to || !ends[k] || *ends[k] <= starts[k]) continue;
        out.push_back(engine::Span{toks[starts[k]].start, toks[*ends[k] - 1].end});
        taken_to = *ends[k];
    }
    return out;
}

// The kinds' cues, each distinct one once, and the cues of the kinds that read each unit word;
// left empty (no filter) unless every kind has a cue of the readable form.
void read_cues(LibraryFuse& fuse, const std::vector<const custom::PatternKind*>& kinds) {
    std::vector<UnitCue> cues;
    std::map<std::string, std::vector<uint32_t>, std::less<>> of_word;
    for (const custom::PatternKind* k : kinds) {
        std::optional<UnitCue> cue = unit_cue_of(*k->pattern);
        std::unordered_set<std::string_view> words;
        if (!cue || !first_words(k->pattern->as<ast::Pattern::Concat>()->items[1], words)) return;
        size_t at = 0;
        while (at < cues.size() && !(cues[at].cue == cue->cue && cues[at].behind == cue->behind &&
                                     cues[at].ahead == cue->ahead))
            ++at;
        if (at == cues.size()) cues.push_back(std::move(*cue));
        for (std::string_view w : words) {
            std::vector<uint32_t>& list = of_word[std::string(w)];
            if (std::find(list.begin(), list.end(), at) == list.end()) list.push_back(static_cast<uint32_t>(at));
        }
    }
    fuse.cues = std::move(cues);
    fuse.cues_of_word = std::move(of_word);
}

std::shared_ptr<const LibraryFuse> library_fuse(const custom::ShapeSet& shapes,
                                                std::span<const uint8_t> library_ids) {
    const std::bitset<256> from_library = id_set(library_ids);
    std::vector<const custom::PatternKind*> kinds;
    std::vector<uint8_t> key;
    kinds.reserve(shapes.kinds.size());
    key.reserve(shapes.kinds.size());
    for (const custom::PatternKind& k : shapes.kinds) {
        if (!from_library[k.id]) continue;
        kinds.push_back(&k);
        key.push_back(k.id);
    }
    if (kinds.empty()) return nullptr;
    static std::mutex lock;
    static std::map<std::vector<uint8_t>, std::shared_ptr<const LibraryFuse>> made;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (auto found = made.find(key); found != made.end()) return found->second;
    }
    auto fuse = std::make_shared<LibraryFuse>();
    fuse->combined = combined_library_pattern(kinds);
    if (auto program = nfa::compile_unless(fuse->combined, false); program && program->runnable())
        fuse->program = std::move(*program);
    fuse->needs = AnalysisNeeds::of(fuse->combined);
    if (!fuse->program && !fuse->needs.reset_start) fuse->unit_words = words_after_number(fuse->combined);
    if (fuse->unit_words) read_cues(*fuse, kinds);
    const std::lock_guard<std::mutex> hold(lock);
    return made.emplace(std::move(key), std::move(fuse)).first->second;
}

// A declared kind's scan with its program compiled once: the single-pass engine, else the set
// engine from token 0, as a lex without it scans the kind.
struct CompiledKindScan final : custom::KindScanner {
    std::shared_ptr<const ast::Pattern> pattern;
    std::optional<nfa::Program> program;
    std::vector<std::pair<uint32_t, uint32_t>> spans(std::string_view bytes,
                                                     std::span<const token::Token> tokens) const override {
        const std::vector<engine::Span> found =
            program ? nfa::scan_nfa_over_compiled(*program, typed::read_clock(), *pattern, bytes, tokens)
                    : engine::scan_tokens_from(*pattern, bytes, tokens, 0);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        out.reserve(found.size());
        for (const engine::Span& sp : found) out.emplace_back(sp.start, sp.end);
        return out;
    }
};

}  // namespace

void compile_kind_scans(custom::ShapeSet& set) {
    if (set.library) return;
    const custom::ShapeSet& library = library::standard();
    for (custom::PatternKind& k : set.kinds) {
        const bool from_library = std::any_of(library.kinds.begin(), library.kinds.end(),
                                              [&](const custom::PatternKind& l) { return l.id == k.id; });
        if (from_library || k.scanner || !k.pattern) continue;
        auto scan = std::make_shared<CompiledKindScan>();
        scan->pattern = k.pattern;
        scan->program = nfa::compile_runnable(*k.pattern);
        k.scanner = std::move(scan);
    }
}

namespace {

// The standard library's kind ids, read once (never while the library builds its own set).
const std::vector<uint8_t>& standard_library_ids() {
    static const std::vector<uint8_t> ids = [] {
        std::vector<uint8_t> out;
        for (const custom::PatternKind& k : library::standard().kinds) out.push_back(k.id);
        return out;
    }();
    return ids;
}

}  // namespace

void fuse_pattern_kinds(TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes) {
    // While the built-in library builds its own set, that set is the library: asking for the
    // library there would wait for itself, and its kinds are not yet all in place to be kept.
    std::vector<uint8_t> own_ids;
    if (shapes.library) {
        for (const custom::PatternKind& k : shapes.kinds) own_ids.push_back(k.id);
    }
    const std::span<const uint8_t> library_ids =
        shapes.library ? std::span<const uint8_t>(own_ids) : std::span<const uint8_t>(standard_library_ids());
    const std::shared_ptr<const LibraryFuse> fuse = shapes.library ? nullptr : library_fuse(shapes, library_ids);
    const KindScan scan = [&fuse, &shapes](const ast::Pattern& pattern, std::string_view bytes, const TokenList& toks) {
        std::optional<std::vector<engine::Span>> spans;
        if (fuse && &pattern == &fuse->combined) {
            if (fuse->program) {
                spans = nfa::scan_nfa_over_compiled(*fuse->program, typed::read_clock(), pattern, bytes, toks);
            } else if (fuse->unit_words) {
                spans = spans_at_unit_words(*fuse, bytes, toks);
            } else {
                spans = engine::scan_tokens_from(pattern, bytes, toks, 0, &fuse->needs);
            }
        } else {
            for (const custom::PatternKind& k : shapes.kinds)
                if (k.pattern.get() == &pattern && k.scanner) return k.scanner->spans(bytes, toks);
            spans = nfa::scan_nfa_over(pattern, bytes, toks);
            // A pattern the single-pass engine refuses runs on the set engine from token 0.
            if (!spans) spans = engine::scan_tokens_from(pattern, bytes, toks, 0);
        }
        std::vector<std::pair<uint32_t, uint32_t>> out;
        out.reserve(spans->size());
        for (const engine::Span& sp : *spans) out.emplace_back(sp.start, sp.end);
        return out;
    };
    fuse_pattern_kinds_with(tokens, input, shapes, library_ids, scan, fuse ? &fuse->combined : nullptr);
}


}  // namespace vesk::engine::shaping
