/*
 * Tells from an input's raw bytes that a pattern cannot match it. One recursive walk over the
 * pattern tree gathers literals in three modes; RequiredTest::of runs two of them and keeps the
 * results, so absent_in can then be asked about many inputs. The answers lean one way: absence has
 * to be proven, and whatever stays undecided counts as possibly present. A change may therefore
 * loosen a test, but one stricter than the matcher would lose matches. The Bloom filter keeps the
 * same rule, and its build and might_contain must derive identical bits from the shared hash
 * helpers.
 */
#include "accel/prefilter.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "token/byte_simd.h"
#include "typed/orbit_fold.h"

namespace vesk::prefilter {

using ast::Pattern;
using token::KindTag;

namespace {

// A text the input must hold before a token of this kind can exist, or null when the table
// promises nothing for the kind. An entry makes absent_in reject inputs lacking it, so it must
// occur in all spellings the lexer accepts.
const char* required_text(token::TokenKind kind) {
    switch (kind.tag) {
        case KindTag::Url: return "://";
        case KindTag::Email: return "@";
        case KindTag::Version: return ".";
        case KindTag::Uuid: return "-";
        case KindTag::HexColor: return "#";
        case KindTag::Cidr: return "/";
        case KindTag::Percent: return "%";
        case KindTag::Money: return "$";
        case KindTag::Jwt: return "eyJ";
        case KindTag::Geo: return ",";
        default: return nullptr;
    }
}

// Required gathers exact texts needed anywhere in the input, Contained only those inside the
// match's own span, and RequiredFolded lower case needles for the search that ignores ASCII case.
enum class Walk { Required, Contained, RequiredFolded };

void atom_literals(const ast::Atom& atom, Walk w, LiteralList& out) {
    if (w == Walk::RequiredFolded) {
        // A literal compared without case needs one of its ASCII case variants in the bytes,
        // where the search for its lower case folding ASCII letters finds it.
        const auto* lit = atom.as<ast::Atom::Literal>();
        if (lit && lit->group.tag == orbit::OrbitGroup::Tag::Case && !lit->text.empty())
            if (std::optional<std::string> needle = orbit::case_search_needle(lit->text)) out.push_back(*needle);
        return;
    }
    if (const auto* k = atom.as<ast::Atom::Kind>()) {
        if (const char* t = required_text(k->kind)) out.emplace_back(t);
    } else if (const auto* lit = atom.as<ast::Atom::Literal>()) {
        // Only a literal compared exactly can be searched for as written; under any other group
        // the input may spell it differently, so it yields nothing here.
        if (lit->group.tag == orbit::OrbitGroup::Tag::Identity && !lit->text.empty()) out.push_back(lit->text);
    }
}

// An assertion whose sub-pattern must match somewhere: a look ahead or behind, or a proximity
// window or group count asking for at least one.
bool assert_must_hold(const Pattern::Assert& a) {
    return std::visit(
        [](const auto& l) -> bool {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, ast::Look::Ahead> || std::is_same_v<L, ast::Look::Behind>) {
                return true;
            } else {
                // With at_least 0 the condition can hold with no occurrence of the sub-pattern, so
                // its literals prove nothing.
                return l.at_least >= 1;
            }
        },
        a.look.look);
}

void walk(const Pattern& p, Walk w, LiteralList& out);

// Entries of the first member's list that every further member also yields.
void intersect(const std::vector<Pattern>& items, Walk w, LiteralList& out) {
    // No branches means no common literal, and the check keeps items[0] in bounds.
    if (items.empty()) return;
    LiteralList kept;
    walk(items[0], w, kept);
    LiteralList other;
    std::unordered_set<std::string_view> yielded;
    // Once nothing is left in common, further branches cannot add anything back, so the loop ends
    // early. Branches yielding {"@", "x"} and {"x", "y"} leave {"x"}.
    for (size_t i = 1; i < items.size() && !kept.empty(); ++i) {
        other.clear();
        walk(items[i], w, other);
        yielded.clear();
        // The set holds views into `other`, so it is filled only after the walk has finished
        // growing that list; growth could move the strings and leave the views dangling.
        yielded.insert(other.begin(), other.end());
        std::erase_if(kept, [&](const std::string& s) { return !yielded.contains(s); });
    }
    out.insert(out.end(), kept.begin(), kept.end());
}

void walk(const Pattern& p, Walk w, LiteralList& out) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom>) {
                atom_literals(n.atom, w, out);
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Field> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                // These nodes need their sub-pattern to match at least once, so its literals carry
                // over unchanged.
                walk(*n.sub, w, out);
            } else if constexpr (std::is_same_v<N, Pattern::Guard>) {
                // A guard's literal may lie anywhere in the input, so it says nothing about the
                // match's span, and it is compared exactly, so the folded walk leaves it to the
                // Required one.
                if (w == Walk::Required && !n.negated) out.push_back(n.literal);
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                // A negated assertion's literal must be absent, never required, whatever its look.
                if (w != Walk::Contained && !n.negated && assert_must_hold(n)) walk(*n.sub, w, out);
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                // All items of a sequence must match, so their lists simply add up.
                for (const Pattern& item : n.items) walk(item, w, out);
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                // Only one branch has to match, so a literal counts only if all branches yield it.
                intersect(n.items, w, out);
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                if (w == Walk::Contained && n.min >= 1) walk(*n.sub, w, out);
            }
            // Empty, Anchor, edit groups, Star and Opt yield nothing.
        },
        p.node);
}

// ---- Bloom filter hashing ----------------------------------------------------------------------

constexpr uint64_t MIX_MULTIPLIER = 0x1000000001b3ull;  // 2^44 + 0x1b3

// Multiplying after each byte makes the result depend on byte order as well as on the bytes.
uint64_t mix(uint64_t h, uint8_t c) { return (h ^ c) * MIX_MULTIPLIER; }

// The shifts carry high bits down, which matters because the filter masks off all but the low
// bits. Each step is reversible, so two different values stay different.
uint64_t fin(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// Reads exactly four bytes, so callers must check that i + 4 stays within the text.
uint64_t window_key(const unsigned char* b) {
    return fin(mix(mix(mix(mix(0x9e3779b97f4a7c15ull, b[0]), b[1]), b[2]), b[3]));
}

// A second hash, taken from the key itself, that sets the stride between a key's probes. Keys that
// share a first bit then usually part ways on the next one.
uint64_t probe_step(uint64_t key) {
    uint64_t h = 0x9e3779b9aeff3627ull;
    for (int i = 0; i < 8; ++i) h = mix(h, static_cast<uint8_t>(key >> (8 * i)));
    return fin(h);
}

// ---- Kind runs ---------------------------------------------------------------------------------

bool in_run_class(KindTag tag, unsigned char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    switch (tag) {
        case KindTag::Mac: return hex || c == '-' || c == ':';
        case KindTag::Uuid: return hex || c == '-';
        case KindTag::HashDigest: return hex;
        case KindTag::Base64:
            return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
        default: return false;
    }
}

// Whether the input holds a run of at least `need` bytes of the kind's class.
bool has_run(KindTag tag, std::string_view input, size_t need) {
    size_t run = 0;
    for (unsigned char c : input) {
        // A byte outside the class restarts the count, so only an unbroken run can reach `need`.
        run = in_run_class(tag, c) ? run + 1 : 0;
        if (run >= need) return true;
    }
    return false;
}

// Whether the input may hold an Ip token: the digits and dots of a dotted quad (an IPv4 address,
// or the tail of an IPv6 one), a "::", or a run of hex digits and colons holding the seven colons
// of eight groups. Looser than the lexer's reading, never stricter: a line without any of them
// holds no address, and a log line mostly has none.
bool may_hold_ip(std::string_view input) {
    int dotted = 0;  // digit runs in a row, each closed by a '.'
    bool in_digits = false;
    size_t colons = 0;  // colons in the current run of hex digits and colons
    unsigned char before = 0;
    for (const unsigned char c : input) {
        const bool digit = c >= '0' && c <= '9';
        if (digit) {
            if (dotted == 3) return true;
            in_digits = true;
        } else if (c == '.' && in_digits) {
            ++dotted;
            in_digits = false;
        } else {
            // A dot with no digit before it also lands here, so "1..2" starts over.
            dotted = 0;
            in_digits = false;
        }
        if (c == ':') {
            // A second colon in a row returns at once; otherwise the seventh in the run does, as
            // in "1:2:3:4:5:6:7:8".
            if (before == ':' || ++colons == 7) return true;
        } else if (!(digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            colons = 0;
        }
        before = c;
    }
    return false;
}

}  // namespace

void collect_required_literals(const Pattern& pattern, LiteralList& out) { walk(pattern, Walk::Required, out); }

// `seen` keeps copies rather than views, because erase_if moves the list's strings while it runs.
// The list b, a, b becomes b, a.
void drop_repeats(LiteralList& literals) {
    std::unordered_set<std::string> seen;
    std::erase_if(literals, [&](const std::string& s) { return !seen.insert(s).second; });
}

void collect_contained_literals(const Pattern& pattern, LiteralList& out) { walk(pattern, Walk::Contained, out); }

// This collects rather than proves, so it also enters optional parts and all branches, where the
// required walk would take nothing or only what is common.
void collect_guard_literals(const Pattern& p, LiteralList& out) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Guard>) {
                out.push_back(n.literal);
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                if (assert_must_hold(n)) collect_guard_literals(*n.sub, out);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& item : n.items) collect_guard_literals(item, out);
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Field> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Atomic> || std::is_same_v<N, Pattern::Star> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat>) {
                collect_guard_literals(*n.sub, out);
            }
        },
        p.node);
}

BloomFilter BloomFilter::build(std::string_view input) {
    std::vector<uint64_t> keys;
    if (input.size() >= 4) {
        keys.reserve(input.size() - 3);
        const auto* b = reinterpret_cast<const unsigned char*>(input.data());
        for (size_t i = 0; i + 4 <= input.size(); ++i) keys.push_back(window_key(b + i));
        // Sorting brings equal keys together so that unique can drop them; the filter is then
        // sized by distinct windows, and a repetitive input gets a small one.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    BloomFilter f;
    // 100 distinct keys want 1000 bits, which rounds up to 1024, or 16 words. No keys still give
    // one zero word, so longer needles read as absent.
    const uint64_t want = 10 * std::max<uint64_t>(keys.size(), 1);
    f.bits = 64;
    while (f.bits < want) f.bits <<= 1;
    f.words.assign(f.bits / 64, 0);
    // Works as a modulo only because `bits` is a power of two.
    const uint64_t mask = f.bits - 1;
    for (uint64_t k : keys) {
        const uint64_t s = probe_step(k);
        for (uint64_t i = 0; i < f.probes; ++i) {
            const uint64_t bit = (k + i * s) & mask;
            f.words[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
    return f;
}

bool BloomFilter::might_contain(std::string_view needle) const {
    // A needle this short has no 4-byte window to look up, so the filter cannot rule it out.
    if (needle.size() < 4) return true;
    const auto* b = reinterpret_cast<const unsigned char*>(needle.data());
    const uint64_t mask = bits - 1;
    for (size_t i = 0; i + 4 <= needle.size(); ++i) {
        const uint64_t k = window_key(b + i);
        const uint64_t s = probe_step(k);
        for (uint64_t j = 0; j < probes; ++j) {
            const uint64_t bit = (k + j * s) & mask;
            // One clear bit proves a window missing, and the needle with it. All bits set proves
            // nothing: "abcd" and "bcde" in separate places let "abcde" pass.
            if ((words[bit / 64] >> (bit % 64) & 1) == 0) return false;
        }
    }
    return true;
}

RequiredTest RequiredTest::of(const Pattern& pattern) {
    RequiredTest t;
    collect_required_literals(pattern, t.literals);
    // Each literal costs a pass over every input; a sequence of one word repeated asks for one.
    drop_repeats(t.literals);
    walk(pattern, Walk::RequiredFolded, t.folded);
    // A needle without letters has one spelling: the exact search serves it, and a set's literal
    // index takes it as any other.
    for (std::string& needle : t.folded)
        if (std::none_of(needle.begin(), needle.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            t.literals.push_back(std::move(needle));
    std::erase_if(t.folded, [](const std::string& needle) { return needle.empty(); });
    // A needle just moved over may equal an exact literal already listed, such as "42", so the
    // list is cleaned again.
    drop_repeats(t.literals);
    drop_repeats(t.folded);
    // Only a pattern whose root is the atom gets a bare kind; one wrapped in a bind or a sequence
    // does not.
    if (const auto* a = pattern.as<Pattern::Atom>()) {
        if (const auto* k = a->atom.as<ast::Atom::Kind>()) {
            const KindTag tag = k->kind.tag;
            if (tag == KindTag::Mac || tag == KindTag::HashDigest || tag == KindTag::Base64 || tag == KindTag::Uuid ||
                tag == KindTag::Ip)
                t.bare_kind = tag;
        }
    }
    return t;
}

bool RequiredTest::absent_in(std::string_view input, const BloomFilter* filter) const {
    for (const std::string& lit : literals) {
        // The filter must come from this same input. It spares the search when it can already say
        // no, and a null one is skipped.
        if (filter != nullptr && !filter->might_contain(lit)) return true;
        if (!byte_simd::find(input, lit)) return true;
    }
    // The filter is not asked here: its keys hash exact bytes, so another casing would look
    // absent.
    for (const std::string& needle : folded)
        if (!byte_simd::find_folded(input, needle)) return true;
    return kind_absent_in(input);
}

bool RequiredTest::kind_absent_in(std::string_view input) const {
    if (!bare_kind) return false;
    switch (*bare_kind) {
        // Six hex pairs and five separators make 17 bytes; below, 32 hex digits and four hyphens
        // make a Uuid's 36.
        case KindTag::Mac: return !has_run(KindTag::Mac, input, 17);
        case KindTag::HashDigest: return !has_run(KindTag::HashDigest, input, 32);
        case KindTag::Base64: return !has_run(KindTag::Base64, input, 14);
        case KindTag::Uuid: return !has_run(KindTag::Uuid, input, 36);
        case KindTag::Ip: return !may_hold_ip(input);
        default: return false;
    }
}

bool requires_absent_with(const Pattern& pattern, std::string_view input, const BloomFilter* filter) {
    return RequiredTest::of(pattern).absent_in(input, filter);
}

AbsentSet absent_guard_literals(const Pattern& pattern, std::string_view input) {
    LiteralList guards;
    collect_guard_literals(pattern, guards);
    return absent_of(guards, input);
}

AbsentSet absent_of(std::span<const std::string> guards, std::string_view input) {
    AbsentSet absent;
    if (guards.empty()) return absent;
    // Up to 1024 guards are each searched for, which gives an exact answer.
    if (guards.size() <= 1024) {
        for (const std::string& g : guards) {
            if (!byte_simd::find(input, g)) absent.insert(g);
        }
        return absent;
    }
    const BloomFilter filter = BloomFilter::build(input);
    for (const std::string& g : guards) {
        // The set may now miss a guard that is absent, including any under four bytes, but does
        // not name one that is present.
        if (!filter.might_contain(g)) absent.insert(g);
    }
    return absent;
}

}  // namespace vesk::prefilter
