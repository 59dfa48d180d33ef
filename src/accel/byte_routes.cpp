/*
 * Answers a pattern by searching the input's raw bytes for its fixed part and checking each
 * occurrence against the token the lexer would make there. Shape tests first turn a pattern into a
 * literal, a word list, a prefix or a punctuation byte. A route then discards occurrences that
 * neighbouring bytes rule out and puts the rest to a ByteReader, whose probe settles a candidate
 * or asks for a lex. One Unsure makes the whole route decline, so an empty result means no match
 * while nullopt means no answer. Large inputs can be cut at line starts, run in parallel and
 * joined in order.
 */
#include "accel/byte_routes.h"
#include "accel/line_cuts.h"
#include "accel/prefilter.h"
#include "accel/route_bytes.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/narrow.h"
#include "base/panic.h"
#include "base/threads.h"
#include "token/fxhash.h"
#include "token/trace.h"
#include "typed/orbit_fold.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

namespace vesk::prefilter {

using ast::Pattern;
using byte_simd::is_space;
using byte_simd::is_word;
using Tag = ByteVerdict::Tag;
using namespace route_bytes;

namespace {


// Accepts foo and _x1 but not 1x, foo.bar or the empty string. The routes rely on this: a literal
// made of word bytes can be checked for a whole word from the bytes on either side.
bool is_word_literal(std::string_view s) {
    if (s.empty() || !is_letter_or_underscore(at(s, 0))) return false;
    for (char c : s)
        if (!is_word(static_cast<uint8_t>(c))) return false;
    return true;
}

// The pointer returned points into the node, so it is good only while the pattern lives. A literal
// under any group but Identity gives null.
const ast::Atom::Literal* identity_literal(const Pattern& node) {
    const auto* a = node.as<Pattern::Atom>();
    if (!a) return nullptr;
    const auto* lit = a->atom.as<ast::Atom::Literal>();
    if (!lit || lit->group.tag != orbit::OrbitGroup::Tag::Identity) return nullptr;
    return lit;
}

bool is_word_kind(const Pattern& node) {
    const auto* a = node.as<Pattern::Atom>();
    if (!a) return false;
    const auto* k = a->atom.as<ast::Atom::Kind>();
    return k && k->kind.tag == token::KindTag::Word;
}

std::optional<uint8_t> routable_punct_literal(const Pattern& node) {
    const auto* lit = identity_literal(node);
    if (!lit || lit->text.size() != 1 || !routable_punct(at(lit->text, 0))) return std::nullopt;
    return at(lit->text, 0);
}


// An occurrence [s, e) that cannot be a whole word of its own from the bytes beside it.
bool glued(std::string_view text, size_t s, size_t e) {
    // A word byte right after the occurrence means the word runs on, so foo in food is rejected
    // here. The check on e lets an occurrence that ends the text pass.
    if (e < text.size() && is_word(at(text, e))) return true;
    return no_token_starts_after(text, s);
}

ByteSpan span_of(size_t s, size_t e) {
    return ByteSpan{to_u32(s, "an input this route takes fits a u32 span"),
                    to_u32(e, "an input this route takes fits a u32 span")};
}

size_t skip_blanks(std::string_view t, size_t i) {
    while (i < t.size() && is_space(at(t, i))) ++i;
    return i;
}

// Probes the whole-word candidate [s, e): kept in `out` when the token ending at e starts at s,
// kept and listed in `asked` when only a lex can tell; false when the reader cannot say.
bool probe_word_candidate(ByteReader& reader, size_t s, size_t e, ByteSpans& out, std::vector<size_t>& asked) {
    // The probe is made at the end offset and reports where the token ending there starts.
    // Comparing that start with s rejects a token that reaches further left than the candidate.
    const ByteVerdict v = reader.probe_ending_at_carrying(e);
    switch (v.tag) {
        case Tag::Unsure: return false;
        case Tag::Ends:
            if (v.offset == s) out.push_back(span_of(s, e));
            break;
        case Tag::Ask:
            // The index is taken before the push, so it names the span pushed on the next line.
            // Keeping the undecided span in place leaves the output in text order once the lexes
            // are done.
            asked.push_back(out.size());
            out.push_back(span_of(s, e));
            break;
        default: break;
    }
    return true;
}

// Lexes the asked candidates of `out` (indices, ascending) and drops those no token covers
// exactly; none when a lex cannot say.
RouteResult settle_asked(ByteReader& reader, ByteSpans out, const std::vector<size_t>& asked) {
    if (asked.empty()) return out;
    // Candidates are only marked while the loop runs, because the indices in the asked list refer
    // to positions in the unfiltered spans. Erasing as it goes would shift the later ones.
    std::vector<bool> drop(out.size(), false);
    for (size_t i : asked) {
        const ByteVerdict v = reader.lex_ending_at(out[i].end);
        if (v.tag == Tag::Unsure) return std::nullopt;
        // A candidate survives only when the lexed token has both of its ends. A token that ends
        // at the right place but starts elsewhere is dropped like one that is not there.
        drop[i] = !(v.tag == Tag::Ends && v.offset == out[i].start);
    }
    ByteSpans kept;
    kept.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        if (!drop[i]) kept.push_back(out[i]);
    return kept;
}

// The verdict on one candidate of a first-match search: settled by a lex when the probe asks.
FirstMatch first_verdict(ByteReader& reader, size_t s, size_t e) {
    ByteVerdict v = reader.probe_ending_at_carrying(e);
    // The lex is made at once here, not put off as in the all-match routes, because a first-match
    // search must know about this candidate before it may move to a later one.
    if (v.tag == Tag::Ask) v = reader.lex_ending_at(e);
    if (v.tag == Tag::Unsure) return FirstMatch::declined();
    if (v.tag == Tag::Ends && v.offset == s) return FirstMatch::found(s, e);
    return FirstMatch::none();
}

// Each whole-word candidate [s, e) at or after `from` that the list holds, ascending by start,
// while `visit` returns true. Inside a run of word bytes an occurrence can open only on a letter
// or '_' where a token may start (the run's first byte, one after a digit, or an '_' after a
// letter) and must end where the run ends, so every opening names exactly one candidate.
template <class Visit>
void for_each_listed_word(const WordLiterals& literals, std::string_view text, size_t from, Visit visit) {
    std::string scratch;
    const size_t n = text.size();
    // The table is indexed by length, so its last index is the longest literal listed. An empty
    // table gives 0, and then no word passes the length test below.
    const size_t longest = literals.has_length.empty() ? 0 : literals.has_length.size() - 1;
    size_t i = from;
    while (i < n) {
        while (i < n && !is_word(at(text, i))) ++i;
        if (i >= n) return;
        // A run met part-way from `from` still ends where the whole run ends.
        const size_t end = i + byte_simd::word_run(text.substr(i));
        // Every p in the run pairs with the same end. In 9foo, p = 0 is a digit and is skipped,
        // and p = 1 gives the candidate foo with len 3.
        for (size_t p = i; p < end; ++p) {
            if (!is_letter_or_underscore(at(text, p)) || no_token_starts_after(text, p)) continue;
            const size_t len = end - p;
            // The length test comes before the hash so that a word no literal can equal costs no
            // hashing. In a run longer than the longest literal, only the openings near its end
            // get past it.
            if (len > longest || !literals.has_length[len]) continue;
            if (literals.holds(text.substr(p, len), scratch) && !visit(p, end)) return;
        }
        i = end;
    }
}

uint64_t literal_hash(uint64_t key, std::string_view bytes) {
    fxhash::FxHasher h(key);
    h.write(bytes);
    // Callers take the table slot from the low bits of this value, so the hash is mixed once more
    // before it is masked.
    return fxhash::avalanche(h.finish());
}

}  // namespace

// Inside this member Tag is the one nested in FirstMatch, not the alias for ByteVerdict::Tag that
// the rest of the namespace uses.
FirstMatch FirstMatch::found(size_t s, size_t e) { return {Tag::Found, span_of(s, e)}; }

// strchr also finds the terminating zero of its string, so without the test on b a zero byte would
// count as punctuation.
bool routable_punct(uint8_t b) { return b != 0 && std::strchr("!(),;<=>[]{}", b) != nullptr; }

// ---- Eligibility ----------------------------------------------------------------------------------

bool decides_from_its_own_token(const ast::Atom& atom) {
    if (atom.is<ast::Atom::Kind>() || atom.is<ast::Atom::Any>() || atom.is<ast::Atom::Byte>() ||
        atom.is<ast::Atom::BytePattern>())
        return true;
    // Under Identity and Case a literal reads its token's text and nothing else; other groups
    // may read a clock or a typed reading.
    if (const auto* lit = atom.as<ast::Atom::Literal>())
        return lit->group.tag == orbit::OrbitGroup::Tag::Identity || lit->group.tag == orbit::OrbitGroup::Tag::Case;
    // A class qualifies only when every member of its three lists does, nested classes included.
    // One member that reads more than the token would make the whole class depend on it.
    if (const auto* c = atom.as<ast::Atom::Class>()) {
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            for (const ast::Atom& a : *list)
                if (!decides_from_its_own_token(a)) return false;
        return true;
    }
    return false;
}

// The atoms come back as pointers into the pattern, which must outlive the vector. A single atom
// gives a sequence of one.
std::optional<std::vector<const ast::Atom*>> flat_atom_sequence(const Pattern& pattern) {
    auto atom_of = [](const Pattern* p) -> const ast::Atom* {
        // Bindings are peeled off, however deeply nested, since the atom inside decides the match.
        // A list binding is refused along with anything that is not a plain atom.
        while (const auto* b = p->as<Pattern::Bind>()) {
            if (b->list) return nullptr;
            p = &*b->sub;
        }
        const auto* a = p->as<Pattern::Atom>();
        if (!a || !decides_from_its_own_token(a->atom)) return nullptr;
        return &a->atom;
    };
    std::vector<const ast::Atom*> out;
    if (const auto* c = pattern.as<Pattern::Concat>()) {
        // Only one level of concatenation is read. An item that is itself a concatenation is not
        // an atom, so it makes the whole pattern ineligible.
        for (const Pattern& item : c->items) {
            const ast::Atom* a = atom_of(&item);
            if (!a) return std::nullopt;
            out.push_back(a);
        }
        return out;
    }
    const ast::Atom* a = atom_of(&pattern);
    if (!a) return std::nullopt;
    out.push_back(a);
    return out;
}

std::optional<std::string> byte_routable_literal(const Pattern& node) {
    const auto* lit = identity_literal(node);
    if (!lit || !is_word_literal(lit->text)) return std::nullopt;
    return lit->text;
}

namespace {

// One literal of `each`, or an alternation of them, first appearances without repeats.
template <class Each>
std::optional<std::vector<std::string>> literals_of(const Pattern& pattern, Each each) {
    // A pattern that qualifies by itself becomes a list of one, so callers handle a lone literal
    // and an alternation alike.
    if (auto one = each(pattern)) return std::vector<std::string>{*one};
    const auto* alt = pattern.as<Pattern::Alt>();
    if (!alt || alt->items.empty()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(alt->items.size());
    for (const Pattern& item : alt->items) {
        auto lit = each(item);
        // One alternative that cannot be routed rejects the whole alternation. Returning the
        // others would lose the matches of that one without a sign.
        if (!lit) return std::nullopt;
        out.push_back(std::move(*lit));
    }
    drop_repeats(out);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> byte_routable_literals(const Pattern& pattern) {
    return literals_of(pattern, byte_routable_literal);
}

std::optional<std::string> byte_routable_folded_literal(const Pattern& node) {
    const auto* a = node.as<Pattern::Atom>();
    if (!a) return std::nullopt;
    const auto* lit = a->atom.as<ast::Atom::Literal>();
    if (!lit || lit->group.tag != orbit::OrbitGroup::Tag::Case || !is_word_literal(lit->text)) return std::nullopt;
    // The result is the search needle for the literal, not its own spelling, so it has to be
    // searched for with folding on.
    return orbit::case_search_needle(lit->text);
}

std::optional<std::vector<std::string>> byte_routable_folded_literals(const Pattern& pattern) {
    return literals_of(pattern, byte_routable_folded_literal);
}

std::optional<std::string> byte_routable_line_anchored_literal(const Pattern& pattern) {
    const auto* c = pattern.as<Pattern::Concat>();
    // Exactly two items are accepted, the line-start anchor and the literal. Anything further
    // would go unchecked by the route, which looks only at the bytes before the literal.
    if (!c || c->items.size() != 2) return std::nullopt;
    const auto* anchor = c->items[0].as<Pattern::Anchor>();
    if (!anchor || !anchor->kind.is<ast::AnchorKind::LineStart>()) return std::nullopt;
    return byte_routable_literal(c->items[1]);
}

std::optional<uint8_t> byte_routable_word_then_punct(const Pattern& pattern) {
    const auto* c = pattern.as<Pattern::Concat>();
    if (!c || c->items.size() != 2 || !is_word_kind(c->items[0])) return std::nullopt;
    return routable_punct_literal(c->items[1]);
}

std::optional<LiteralWordPunct> byte_routable_literal_word_punct(const Pattern& pattern) {
    const auto* c = pattern.as<Pattern::Concat>();
    if (!c || c->items.size() != 3 || !is_word_kind(c->items[1])) return std::nullopt;
    auto lit = byte_routable_literal(c->items[0]);
    auto punct = routable_punct_literal(c->items[2]);
    // Both outer items must qualify. The middle one was already required to be a bare Word kind,
    // so no text for it is kept.
    if (!lit || !punct) return std::nullopt;
    return LiteralWordPunct{std::move(*lit), *punct};
}

bool ByteAutomaton::matches(std::string_view token) const {
    if (token.empty()) return nullable;
    // Bit k of s means that position k of the pattern may consume the next byte. For the pattern
    // ab, first is bit 0, follow[0] is bit 1 and last is bit 1.
    uint64_t s = first;
    for (size_t i = 0; i + 1 < token.size(); ++i) {
        // Keeps the waiting positions that accept this byte. With ab, the byte a leaves t = 1 and
        // the loop below sets s = 2. No position left means no later byte can rescue the match.
        const uint64_t t = s & masks[at(token, i)];
        if (t == 0) return false;
        s = 0;
        // Each turn clears the lowest set bit of m, so the work is one step for each live
        // position.
        for (uint64_t m = t; m; m &= m - 1) s |= follow[static_cast<size_t>(__builtin_ctzll(m))];
    }
    // The last byte is handled apart because it must land on a position that can end the pattern.
    // For ab on the token ab this is 2 & 2 & 2, a match; on the token a it is 1 & 1 & 2, which is
    // 0.
    return (s & masks[at(token, token.size() - 1)] & last) != 0;
}

bool BytePatternRoute::matches(std::string_view token) const {
    return automaton ? automaton->matches(token) : pattern.matches_whole(token);
}

std::optional<BytePatternRoute> byte_routable_byte_pattern(const Pattern& pattern) {
    const auto* a = pattern.as<Pattern::Atom>();
    if (!a) return std::nullopt;
    const auto* bp = a->atom.as<ast::Atom::BytePattern>();
    if (!bp) return std::nullopt;
    if (!std::holds_alternative<bytepat::BytePat::Byte>(bp->pat.node) &&
        !std::holds_alternative<bytepat::BytePat::Concat>(bp->pat.node))
        return std::nullopt;
    BytePatternRoute route;
    bp->pat.push_literal_prefix(route.prefix);
    // The route searches for the prefix and expects a token to start there, so the prefix must
    // exist and open on a byte that can begin a word.
    if (route.prefix.empty() || !is_letter_or_underscore(at(route.prefix, 0))) return std::nullopt;
    route.pattern = bp->pat;
    bytepat::Positions positions;
    // The automaton is an optional faster form. When no positions come back it stays unset, and
    // matches falls back to the pattern itself.
    if (auto triple = bytepat::positions_of(bp->pat, positions)) {
        ByteAutomaton au;
        for (size_t k = 0; k < positions.tests.size(); ++k)
            for (size_t v = 0; v < 256; ++v)
                if (positions.tests[k].accepts(static_cast<uint8_t>(v))) au.masks[v] |= uint64_t{1} << k;
        au.follow = positions.follow;
        au.first = triple->first;
        au.last = triple->last;
        au.nullable = triple->nullable;
        route.automaton = std::move(au);
    }
    return route;
}

// ---- All-match routes -------------------------------------------------------------------------

namespace {

// A folded needle with a 'k' finds every token only where the text holds no Kelvin sign
// (`orbit::case_search_needle_unless_kelvin`).
bool folded_search_misses(ByteReader& reader, std::string_view literal, bool folded) {
    return folded && literal.find('k') != std::string_view::npos && reader.holds_kelvin_sign();
}

}  // namespace

RouteResult route_word_literal(ByteReader& reader, std::string_view literal, bool folded) {
    // An empty literal is declined, not answered with no matches, because it has no bytes to
    // search for.
    if (literal.empty() || folded_search_misses(reader, literal, folded)) return std::nullopt;
    const std::string_view text = reader.text();
    ByteSpans out;
    std::vector<size_t> asked;  // indices into out
    size_t pos = 0;
    while (auto found = find_from(text, literal, pos, folded)) {
        const size_t s = *found, e = s + literal.size();
        // The search resumes one byte on, not at e, so overlapping occurrences are seen. For aa in
        // aaa the first is at 0 and the next at 1.
        pos = s + 1;
        if (glued(text, s, e)) continue;
        if (!probe_word_candidate(reader, s, e, out, asked)) return std::nullopt;
    }
    return settle_asked(reader, std::move(out), asked);
}

FirstMatch first_word_literal(ByteReader& reader, std::string_view literal, size_t from, bool folded) {
    if (literal.empty() || folded_search_misses(reader, literal, folded)) return FirstMatch::declined();
    const std::string_view text = reader.text();
    // Clamping lets a caller pass an offset beyond the end and get no match.
    size_t pos = std::min(from, text.size());
    while (auto found = find_from(text, literal, pos, folded)) {
        const size_t s = *found, e = s + literal.size();
        pos = s + 1;
        if (glued(text, s, e)) continue;
        // Both a match and a decline end the search. Going on after a decline could report a later
        // match as the first one.
        if (const FirstMatch m = first_verdict(reader, s, e); m.tag != FirstMatch::Tag::NoMatch) return m;
    }
    return FirstMatch::none();
}

// ---- Word literal lists -----------------------------------------------------------------------

WordLiterals WordLiterals::of(std::vector<std::string> list, bool folded) {
    WordLiterals w;
    w.folded = folded;
    w.folded_k = folded && std::any_of(list.begin(), list.end(),
                                       [](const std::string& l) { return l.find('k') != std::string::npos; });
    w.key = fxhash::process_key();
    // The table is a power of two so a mask can replace the remainder, and it has at least twice
    // as many slots as literals. Five literals need 10, so the capacity goes from 8 to 16. The
    // free slots are what ends a probe in holds.
    size_t cap = 8;
    while (cap < 2 * list.size()) cap *= 2;
    w.slots.assign(cap, 0);
    w.list.reserve(list.size());
    std::string scratch;
    for (std::string& lit : list) {
        // Repeats are skipped through the same lookup used for searching. With folding on, the
        // literals must arrive already folded: holds folds the word it is given, while the slot
        // below is chosen from the literal as it stands.
        if (w.holds(lit, scratch)) continue;
        size_t slot = literal_hash(w.key, lit) & (cap - 1);
        while (w.slots[slot] != 0) slot = (slot + 1) & (cap - 1);
        // Slots hold the list index plus one, because 0 marks an empty slot.
        w.slots[slot] = to_u32(w.list.size() + 1, "a word list holds fewer than 2^32 literals");
        // Grown to length + 1 so that the length itself is a valid index. After foo and ab the
        // table has four entries, with 2 and 3 set.
        if (w.has_length.size() <= lit.size()) w.has_length.resize(lit.size() + 1, false);
        w.has_length[lit.size()] = true;
        w.list.push_back(std::move(lit));
    }
    return w;
}

bool WordLiterals::holds(std::string_view word, std::string& scratch) const {
    // The bounds test also covers an empty list, whose length table has no entries, so every word
    // is refused before the slots are read.
    if (word.size() >= has_length.size() || !has_length[word.size()]) return false;
    if (folded) {
        // Folding writes into the caller's buffer, which the walk reuses from word to word, so a
        // lookup need not allocate each time. The word then refers to that buffer until the lookup
        // ends.
        scratch.assign(word);
        for (char& c : scratch) c = static_cast<char>(byte_simd::fold_byte(static_cast<uint8_t>(c)));
        word = scratch;
    }
    const size_t mask = slots.size() - 1;
    // Steps from slot to slot until an empty one. Equal hashes are not taken as equal words: the
    // bytes are compared as well.
    for (size_t slot = literal_hash(key, word) & mask; slots[slot] != 0; slot = (slot + 1) & mask)
        if (list[slots[slot] - 1] == word) return true;
    return false;
}

RouteResult byte_route_word_literals_one_pass(const WordLiterals& literals, std::string_view input) {
    if (literals.list.size() <= WORD_LITERALS_SEARCHED_ONE_BY_ONE)
        return byte_route_word_literals_each(literals.list, input, literals.folded);
    return byte_route_word_literals_hashed(literals, input);
}

RouteResult byte_route_word_literals_each(const std::vector<std::string>& literals, std::string_view input,
                                          bool folded) {
    // One reader serves all the literals, so the strings found for the first need not be found
    // again when the next search goes back to the start.
    ByteReader reader(input);
    ByteSpans all;
    for (const std::string& lit : literals) {
        RouteResult one = route_word_literal(reader, lit, folded);
        if (!one) return std::nullopt;
        all.insert(all.end(), one->begin(), one->end());
    }
    // Each literal's spans are ascending, but they were appended literal after literal. Sorting
    // restores text order, and a single literal is in order already.
    if (literals.size() > 1) std::sort(all.begin(), all.end());
    return all;
}

RouteResult byte_route_word_literals_hashed(const WordLiterals& literals, std::string_view input) {
    ByteReader reader(input);
    if (literals.folded_k && reader.holds_kelvin_sign()) return std::nullopt;
    ByteSpans out;
    std::vector<size_t> asked;
    bool unsure = false;
    for_each_listed_word(literals, input, 0, [&](size_t s, size_t e) {
        // The visitor can only say whether to go on, so the reason for stopping is kept in a flag.
        // Without it, a walk cut short would look like a finished one.
        unsure = !probe_word_candidate(reader, s, e, out, asked);
        return !unsure;
    });
    if (unsure) return std::nullopt;
    return settle_asked(reader, std::move(out), asked);
}

FirstMatch first_word_literals(const WordLiterals& literals, ByteReader& reader, size_t from) {
    if (literals.list.size() <= WORD_LITERALS_SEARCHED_ONE_BY_ONE)
        return first_word_literals_each(literals.list, reader, from, literals.folded);
    return first_word_literals_hashed(literals, reader, from);
}

FirstMatch first_word_literals_each(const std::vector<std::string>& literals, ByteReader& reader, size_t from,
                                    bool folded) {
    FirstMatch best = FirstMatch::none();
    for (const std::string& lit : literals) {
        const FirstMatch hit = first_word_literal(reader, lit, from, folded);
        // A literal that declines may have an earlier match than the best so far, so no answer can
        // be given for the list.
        if (hit.tag == FirstMatch::Tag::Declined) return hit;
        if (hit.tag == FirstMatch::Tag::Found && (best.tag != FirstMatch::Tag::Found || hit.span.start < best.span.start))
            best = hit;
    }
    return best;
}

FirstMatch first_word_literals_hashed(const WordLiterals& literals, ByteReader& reader, size_t from) {
    if (literals.folded_k && reader.holds_kelvin_sign()) return FirstMatch::declined();
    FirstMatch result = FirstMatch::none();
    const std::string_view text = reader.text();
    // Words arrive in ascending order of start, so the first that is not NoMatch is the answer,
    // whether a match or a decline.
    for_each_listed_word(literals, text, std::min(from, text.size()), [&](size_t s, size_t e) {
        result = first_verdict(reader, s, e);
        return result.tag == FirstMatch::Tag::NoMatch;
    });
    return result;
}

RouteResult byte_route_line_anchored_literal_one_pass(std::string_view literal, std::string_view input) {
    ByteReader reader(input);
    RouteResult hits = route_word_literal(reader, literal);
    if (!hits) return std::nullopt;
    // Walks back from each hit over blanks. A line feed or the start of the input keeps the hit,
    // any other byte drops it: foo after two leading spaces stays, foo in x foo goes.
    std::erase_if(*hits, [&](const ByteSpan& h) {
        size_t i = h.start;
        while (i > 0) {
            const uint8_t b = at(input, i - 1);
            if (b == '\n') return false;
            if (b != '\t' && b != '\f' && b != '\r' && b != ' ') return true;
            --i;
        }
        return false;
    });
    return hits;
}

RouteResult byte_route_byte_pattern_one_pass(const BytePatternRoute& route, std::string_view input) {
    ByteReader reader(input);
    ByteSpans out;
    std::vector<size_t> asked;
    size_t pos = 0;
    while (auto found = find_from(input, route.prefix, pos)) {
        const size_t s = *found;
        pos = s + 1;
        // Only the left side is checked here. The token may go on past the prefix, so a word byte
        // after it is no reason to reject.
        if (no_token_starts_after(input, s)) continue;
        const ByteVerdict v = reader.probe_starting_at(s);
        if (v.tag == Tag::Unsure) return std::nullopt;
        if (v.tag == Tag::Ask) {
            asked.push_back(s);
        } else if (v.tag == Tag::Starts && route.matches(input.substr(s, v.offset - s))) {
            out.push_back(span_of(s, v.offset));
        }
    }
    if (asked.empty()) return out;
    for (size_t s : asked) {
        const ByteVerdict v = reader.lex_starting_at(s);
        if (v.tag == Tag::Unsure) return std::nullopt;
        if (v.tag == Tag::Starts && route.matches(input.substr(s, v.offset - s))) out.push_back(span_of(s, v.offset));
    }
    // Spans settled by a lex were appended after those settled by a probe, so the two groups have
    // to be put in order together.
    std::sort(out.begin(), out.end());
    return out;
}

RouteResult byte_route_word_then_punct(uint8_t punct, std::string_view input) {
    ByteReader reader(input);
    struct Unsettled {
        size_t index, h, e;
        bool punct, word;
    };
    ByteSpans out;
    std::vector<Unsettled> later;
    // The search is driven by the punctuation, since a Word has no fixed text to look for. For foo
    // ( the byte is found at h = 4, e steps back to 3, and a word starting at 0 gives the span [0,
    // 5).
    const char needle[1] = {static_cast<char>(punct)};
    size_t pos = 0;
    while (auto found = find_from(input, std::string_view(needle, 1), pos)) {
        const size_t h = *found;
        pos = h + 1;
        const ByteVerdict pv = reader.probe_punct_at(h);
        if (pv.tag == Tag::Unsure) return std::nullopt;
        if (pv.tag != Tag::Single && pv.tag != Tag::Ask) continue;
        size_t e = h;
        while (e > 0 && is_space(at(input, e - 1))) --e;
        if (e == 0) continue;
        const uint8_t before = at(input, e - 1);
        // This may be the tail of a multi-byte blank with the word further left, which stepping
        // back over single bytes cannot show.
        if (before >= 0x80) return std::nullopt;
        if (!is_word(before)) continue;
        const ByteVerdict wv = reader.probe_ending_at_carrying(e);
        if (wv.tag == Tag::Unsure) return std::nullopt;
        // Stands in for the word's start until that is known. If the word is still to be lexed,
        // the second pass below replaces it.
        size_t s = e;
        if (wv.tag == Tag::Ends) {
            if (wv.kind.tag != token::KindTag::Word) continue;
            s = wv.offset;
        } else if (wv.tag != Tag::Ask) {
            continue;
        }
        // Recorded before the push, so the index is that of the span about to be added. The two
        // flags remember which half still needs a lex.
        if (pv.tag == Tag::Ask || wv.tag == Tag::Ask)
            later.push_back(Unsettled{out.size(), h, e, pv.tag == Tag::Ask, wv.tag == Tag::Ask});
        out.push_back(span_of(s, h + 1));
    }
    if (later.empty()) return out;
    std::vector<bool> drop(out.size(), false);
    for (const Unsettled& u : later) {
        if (u.punct) {
            const ByteVerdict pv = reader.lex_punct_at(u.h);
            if (pv.tag == Tag::Unsure) return std::nullopt;
            // When the punctuation turns out not to be a token of its own, the match is gone and
            // the word is not lexed.
            if (pv.tag != Tag::Single) {
                drop[u.index] = true;
                continue;
            }
        }
        if (u.word) {
            const ByteVerdict v = reader.lex_ending_at(u.e);
            if (v.tag == Tag::Unsure) return std::nullopt;
            // The lex supplies the start that the first pass could not know, and the kind must be
            // Word, the same test the probe's answer had to pass.
            if (v.tag == Tag::Ends && v.kind.tag == token::KindTag::Word)
                out[u.index].start = span_of(v.offset, v.offset).start;
            else
                drop[u.index] = true;
        }
    }
    ByteSpans kept;
    kept.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        if (!drop[i]) kept.push_back(out[i]);
    return kept;
}

RouteResult byte_route_literal_word_punct_owning(std::string_view literal, uint8_t punct, std::string_view text,
                                                 size_t limit) {
    ByteSpans out;
    if (limit == 0) return out;
    ByteReader reader(text);
    size_t pos = 0;
    // The limit bounds where a match may begin, not where it may end: the text past it is still
    // read to complete a match.
    while (pos < limit) {
        if (reader.gave_up()) return std::nullopt;
        const FirstMatch lit = first_word_literal(reader, literal, pos);
        if (lit.tag == FirstMatch::Tag::Declined) return std::nullopt;
        // A literal starting at or past the limit belongs to whoever reads the next stretch.
        // Counting it here too would report it twice.
        if (lit.tag == FirstMatch::Tag::NoMatch || lit.span.start >= limit) break;
        // If this candidate fails, the search resumes right after the literal, so the following
        // word can itself be the literal. In foo foo x( with the literal foo, the first fails on x
        // and the second matches.
        pos = lit.span.end;
        size_t i = skip_blanks(text, lit.span.end);
        if (i >= text.size()) break;
        if (at(text, i) >= 0x80) return std::nullopt;
        if (!is_word(at(text, i))) continue;
        ByteVerdict wv = reader.probe_starting_at(i);
        if (wv.tag == Tag::Ask) wv = reader.lex_starting_at(i);
        if (wv.tag == Tag::Unsure) return std::nullopt;
        if (wv.tag != Tag::Starts || wv.kind.tag != token::KindTag::Word) continue;
        const size_t p = skip_blanks(text, wv.offset);
        if (p >= text.size()) continue;
        // A multi-byte character there may be a blank the lexer skips (U+202F).
        if (at(text, p) >= 0x80) return std::nullopt;
        if (at(text, p) != punct) continue;
        ByteVerdict pv = reader.probe_punct_at(p);
        if (pv.tag == Tag::Ask) pv = reader.lex_punct_at(p);
        if (pv.tag == Tag::Unsure) return std::nullopt;
        if (pv.tag != Tag::Single) continue;
        out.push_back(span_of(lit.span.start, p + 1));
        // After a match the search moves past the punctuation, so the matches returned do not
        // overlap.
        pos = p + 1;
    }
    return out;
}

// Found with a few byte searches, not a scan of the whole input.
std::vector<size_t> line_start_pieces(std::string_view input) {
    const size_t n = input.size();
    const size_t wanted = 4 * threads::pool_width();
    // Bounds start at 0 and end at the input's size, with each one between sitting just past a
    // line feed. An empty input gives 0 and 0, which is one empty piece.
    std::vector<size_t> kept{0};
    for (size_t k = 1; k < wanted; ++k) {
        // Aims for even pieces: 1000 bytes with 8 wanted gives targets of 125, 250 and so on. When
        // a long line pushed the last cut beyond this target, the search starts from that cut, so
        // bounds never go backwards.
        size_t from = std::max(kept.back(), n / wanted * k);
        while (from < n) {
            const void* hit = std::memchr(input.data() + from, '\n', n - from);
            if (!hit) {
                from = n;
                break;
            }
            const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - input.data());
            from = nl + 1;
            // Not every line feed will do. Each piece is read as an input of its own, so a cut
            // inside something that spans lines would change how the rest is read. The loop goes
            // on to the next line feed until one qualifies.
            if (line_feed_ends_everything(input, nl)) break;
        }
        // With no usable line feed left, the remaining text becomes one last piece, and fewer
        // pieces than wanted come back.
        if (from >= n) break;
        if (from > kept.back()) kept.push_back(from);
    }
    kept.push_back(n);
    return kept;
}

namespace {

using PieceRoute = std::function<RouteResult(size_t first, size_t end)>;

RouteResult run_pieces(const std::vector<size_t>& bounds, const PieceRoute& route) {
    // There is one piece fewer than there are bounds, so at least two bounds are needed: an empty
    // vector would wrap around.
    const size_t count = bounds.size() - 1;
    std::vector<RouteResult> results(count);
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(count, "a piece count of at most four a core, and one")),
        std::span<RouteResult>(results), 1, [&](uint64_t first, std::span<RouteResult> slots) {
            for (size_t k = 0; k < slots.size(); ++k) {
                // A worker gets a stretch of slots, and first is the piece number of the first of
                // them. Each result lands in its own piece's slot, whichever worker finishes
                // first.
                const size_t i = static_cast<size_t>(first) + k;
                slots[k] = route(bounds[i], bounds[i + 1]);
            }
        });
    ByteSpans all;
    for (RouteResult& r : results) {
        // Results are joined in piece order, which keeps the spans ascending. One piece that
        // declined makes the whole answer unknown, so what the others found is not returned.
        if (!r) return std::nullopt;
        all.insert(all.end(), r->begin(), r->end());
    }
    return all;
}

// A piece reports offsets from its own start. A span of 5 to 9 in a piece that begins at 1000
// becomes 1005 to 1009.
void shift(ByteSpans& spans, size_t by) {
    const uint32_t b = to_u32(by, "an input this route takes fits a u32 span");
    for (ByteSpan& s : spans) {
        s.start += b;
        s.end += b;
    }
}

}  // namespace

RouteResult cut_across_cores(std::string_view label, const OnePass& route, std::string_view input) {
    // A pool of one worker would run the pieces one after another: one pass is the same work.
    if (input.size() < CUT_ACROSS_CORES_FROM || threads::pool_width() < 2) {
        trace::rung("byte route", std::string(label) + ", one pass", input.size());
        return route(input);
    }
    trace::rung("byte route", std::string(label) + ", cut across the cores", input.size());
    const std::vector<size_t> bounds = line_start_pieces(input);
    trace::rung("byte route across", "leaves", bounds.size() - 1);
    return run_pieces(bounds, [&](size_t first, size_t end) -> RouteResult {
        // The route sees this piece and nothing beyond it, so only matches that lie wholly within
        // one piece can come back.
        RouteResult r = route(input.substr(first, end - first));
        if (r) shift(*r, first);
        return r;
    });
}

RouteResult byte_route_literal_word_punct(std::string_view literal, uint8_t punct, std::string_view input) {
    if (input.size() < CUT_ACROSS_CORES_FROM || threads::pool_width() < 2) {
        trace::rung("byte route", "literal, word, punctuation, one pass", input.size());
        // With the limit at the input's full size, this one call owns every match.
        return byte_route_literal_word_punct_owning(literal, punct, input, input.size());
    }
    trace::rung("byte route", "literal, word, punctuation, cut across the cores", input.size());
    const std::vector<size_t> bounds = line_start_pieces(input);
    trace::rung("byte route across", "leaves, reading past", bounds.size() - 1);
    return run_pieces(bounds, [&](size_t first, size_t end) -> RouteResult {
        // The text runs from the piece's start to the end of the whole input, while the limit is
        // the piece's length. A match that begins in this piece can thus finish in the next, and
        // is counted once, where its literal starts. Each call builds its own reader, since a
        // reader serves one thread.
        RouteResult r = byte_route_literal_word_punct_owning(literal, punct, input.substr(first), end - first);
        if (r) shift(*r, first);
        return r;
    });
}

}  // namespace vesk::prefilter
