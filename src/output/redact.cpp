// Redaction of one match at a time: the ranges its keep fields leave in place, and the cover of
// every run between them.
#include "output/redact.h"

#include <algorithm>

#include "base/panic.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "scan/shaping.h"
#include "shapes/library.h"
#include "token/fxhash.h"
#include "token/lexer.h"

namespace vesk::rewrite {

namespace {

using engine::Match;
using engine::Span;
using token::KindTag;

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The bytes a field reads in this match; none when it names nothing here. A register the match
// holds but did not bind reads the empty range at 0, which clipping then drops.
std::optional<Range> capture_range(const Field& field, const Match& m) {
    if (std::holds_alternative<WholeField>(field)) return Range{m.start, m.end};
    if (const auto* named = std::get_if<NamedField>(&field)) {
        const std::optional<size_t> k = register_of(m, named->name);
        if (!k) return std::nullopt;
        const std::span<const Span> regs = m.regs.as_slice();
        if (*k >= regs.size()) return Range{0, 0};
        return Range{regs[*k].start, regs[*k].end};
    }
    if (const auto* indexed = std::get_if<IndexedField>(&field)) {
        const std::vector<Span>* list = bindings_of(m, indexed->name);
        if (!list || indexed->index >= list->size()) return std::nullopt;
        return Range{(*list)[indexed->index].start, (*list)[indexed->index].end};
    }
    return std::nullopt;  // every binding at once names no single range
}

std::optional<Range> kept_range(const Keep& keep, const Match& m, std::string_view text) {
    const std::optional<Range> capture = capture_range(keep.field, m);
    if (!capture || capture->first > capture->second || capture->second > text.size()) return std::nullopt;
    std::string_view narrowed = text.substr(capture->first, capture->second - capture->first);
    if (!utf8::is_valid(narrowed)) return std::nullopt;
    size_t start = capture->first;
    for (const Accessor& a : keep.accessors) {
        const auto located = a.locate(narrowed);
        if (!located) return std::nullopt;
        start += located->first;
        narrowed = narrowed.substr(located->first, located->second - located->first);
    }
    const size_t s = std::max(start, m.start), e = std::min(start + narrowed.size(), m.end);
    if (s >= e) return std::nullopt;
    return Range{s, e};
}

// The kinds' labels by tag; Custom is named by its declaration.
constexpr const char* LABELS[token::KIND_TAG_COUNT] = {
    "number", "word", "quoted", "ip", "url", "email", "timestamp", "version", "uuid", "mac",
    "hexcolor", "cidr", "percent", "bytesize", "money", "hash", "duration", "path", "jwt", "creditcard",
    "base64", "geo", "phone", "quantity", "whitespace", "punct", "open", "close", "custom", "other",
};

const std::string* declared_name(const custom::ShapeSet& set, uint8_t id) {
    for (const custom::TokenShape& s : set.shapes)
        if (s.id == id) return &s.name;
    for (const custom::PatternKind& k : set.kinds)
        if (k.id == id) return &k.name;
    return nullptr;
}

// The first significant token's kind of the run, lexed alone; none when it holds only whitespace.
// Without shapes that change the lex, the run is lexed into the mask's own token buffer: one run
// per match, so a fresh list each time would be an allocation per match.
std::optional<token::TokenKind> first_kind(std::string_view run, const custom::ShapeSet& shapes,
                                           lexer::TokenList& tokens) {
    if (engine::shaping::changes_the_lex(shapes)) {
        tokens = engine::shaping::lex_under(run, shapes);
    } else {
        tokens.clear();
        lexer::LooseBrackets loose;
        const std::vector<spectral::Span> blobs = lexer::blob_runs_of(run);
        lexer::lex_inner(run, blobs, lexer::ShapeView{}, tokens, loose);
    }
    for (const token::Token& t : tokens)
        if (!t.kind.is(KindTag::Whitespace)) return t.kind;
    return std::nullopt;
}

void cover_pseudonym(Mask::Pseudonym& p, std::string_view run, std::string& out, const custom::ShapeSet& shapes) {
    const std::optional<token::TokenKind> kind = first_kind(run, shapes, p.tokens);
    const std::string_view label = kind ? pseudonym_label(*kind, shapes) : "value";
    // A handful of labels at most: a walk is cheaper than hashing the label.
    auto entry = std::find_if(p.table.begin(), p.table.end(), [&](const PseudonymEntry& e) { return e.label() == label; });
    if (entry == p.table.end()) entry = p.table.insert(p.table.end(), PseudonymEntry(label));
    const size_t number = entry->number_of(run);
    for (char c : label) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out += '_';
    out += std::to_string(number);
}

// Every digit, of any script, becomes 0 and every letter a; a combining mark after either goes
// with it, so an accented letter written in two code points is one a. Everything else is kept, and
// bytes that are not UTF-8 are copied as they stand.
void cover_shape(std::string_view run, std::string& out) {
    bool after_masked = false;
    for (size_t i = 0; i < run.size();) {
        const unsigned char b = static_cast<unsigned char>(run[i]);
        if (b < 0x80) {
            const char c = static_cast<char>(b);
            after_masked = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            out += (c >= '0' && c <= '9') ? '0' : after_masked ? 'a' : c;
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode_one_lossy(run, i);
        const bool invalid = d.cp == 0xFFFD && run.substr(i, d.len) != "\xEF\xBF\xBD";
        if (invalid) {
            out.append(run.substr(i, d.len));
            after_masked = false;
        } else if (after_masked && unicode::is_mark(d.cp)) {
            // part of the letter or digit just written
        } else if (unicode::is_numeric(d.cp)) {
            out += '0';
            after_masked = true;
        } else if (unicode::is_alphabetic(d.cp)) {
            out += 'a';
            after_masked = true;
        } else {
            out.append(run.substr(i, d.len));
            after_masked = false;
        }
        i += d.len;
    }
}

}  // namespace

size_t PseudonymEntry::number_of(std::string_view run) {
    static const fxhash::FxFinalBuild hasher;
    const uint64_t h = hasher(run);
    if (slots_.empty()) slots_.assign(16, 0);
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        const size_t at = slots_[i] - 1;
        if (hashes_[at] == h && text(at) == run) return at + 1;
    }
    if (texts_.size() >= UINT32_MAX - 1) fatal("a pseudonym table holds more texts than its index can count");
    texts_.emplace_back(arena_.size(), run.size());
    arena_.append(run);
    hashes_.push_back(h);
    slots_[i] = static_cast<uint32_t>(texts_.size());
    if (texts_.size() * 2 > slots_.size()) grow();
    return texts_.size();
}

void PseudonymEntry::grow() {
    std::vector<uint32_t> slots(slots_.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t at = 0; at < texts_.size(); ++at) {
        size_t i = hashes_[at] & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(at + 1);
    }
    slots_ = std::move(slots);
}

std::string_view pseudonym_label(token::TokenKind kind, const custom::ShapeSet& shapes) {
    if (!kind.is(KindTag::Custom)) return LABELS[static_cast<size_t>(kind.tag)];
    if (const std::string* name = declared_name(shapes, kind.custom_id())) return *name;
    if (const std::string* name = declared_name(library::standard(), kind.custom_id())) return *name;
    return "custom";
}

std::optional<Mask> Mask::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text == "pseudonym") return Mask{Pseudonym{}};
    if (text == "shape") return Mask{Shape{}};
    const utf8::Decoded first = utf8::decode_one_lossy(text, 0);
    if (first.len == text.size() && utf8::is_valid(text)) return Mask{Char{std::string(text)}};
    return Mask{Token{std::string(text)}};
}

void Mask::cover(std::string_view run, std::string& out, const custom::ShapeSet& shapes) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Char>) {
                for (unsigned char b : run)
                    if (!is_continuation(b)) out += m.utf8;
            } else if constexpr (std::is_same_v<M, Token>) {
                out += m.text;
            } else if constexpr (std::is_same_v<M, Shape>) {
                cover_shape(run, out);
            } else {
                cover_pseudonym(m, run, out, shapes);
            }
        },
        v);
}

std::vector<Range> kept_ranges(std::span<const Keep> keeps, const Match& match, std::string_view text) {
    std::vector<Range> out;
    for (const Keep& k : keeps)
        if (std::optional<Range> r = kept_range(k, match, text)) out.push_back(*r);
    std::stable_sort(out.begin(), out.end());
    return out;
}

void masked_text(std::span<const Range> kept, Range match, std::string_view text, Mask& mask,
                 const custom::ShapeSet& shapes, std::string& out) {
    const auto [start, end] = match;
    out.reserve(out.size() + (end - start));
    size_t at = start;
    for (const auto& [s, e] : kept) {
        if (at < s) mask.cover(text.substr(at, s - at), out, shapes);
        if (at < e) {
            const size_t from = std::max(at, s);
            out.append(text.substr(from, e - from));
            at = e;
        }
    }
    if (at < end) mask.cover(text.substr(at, end - at), out, shapes);
}

size_t marks_end(std::string_view text, size_t end) {
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
        const utf8::Decoded d = utf8::decode_one_lossy(text, end);
        if (!unicode::is_mark(d.cp)) break;
        end += d.len;
    }
    return end;
}

std::vector<files::Edit> redactions_under(std::span<const Keep> keeps, std::span<const Match> matches,
                                          std::string_view text, Mask& mask, const custom::ShapeSet& shapes) {
    std::vector<files::Edit> edits;
    edits.reserve(matches.size());
    for (size_t k = 0; k < matches.size(); ++k) {
        const Match& m = matches[k];
        const std::vector<Range> kept = keeps.empty() ? std::vector<Range>{} : kept_ranges(keeps, m, text);
        size_t kept_end = 0;
        for (const Range& r : kept) kept_end = std::max(kept_end, r.second);
        // The lexer leaves a combining mark after a word a token of its own, so a match ends before
        // the accent of its last letter: masked with its letter, the accent goes with it, up to the
        // next match.
        size_t end = m.end;
        if (kept_end < m.end) {
            const size_t limit = k + 1 < matches.size() ? matches[k + 1].start : text.size();
            end = std::max(end, std::min(marks_end(text, end), limit));
        }
        files::Edit e;
        e.start = m.start;
        e.end = end;
        if (keeps.empty())
            mask.cover(text.substr(m.start, end - m.start), e.replacement, shapes);
        else
            masked_text(kept, Range{m.start, end}, text, mask, shapes, e.replacement);
        edits.push_back(std::move(e));
    }
    return edits;
}

}  // namespace vesk::rewrite
