/*
 * Reads declarations of token shapes, kinds and lets into a `ShapeSet`, and finds where the shapes
 * match in input bytes. Each declaration is split at its first "=", its name checked and its right
 * side parsed, as a byte pattern for a shape and as a full pattern for a kind or let. Declaring a
 * shape also derives facts from its pattern, which `longest_at` and `matches_nowhere` use to rule
 * out offsets before they run the matcher, so the facts must be filled again if the pattern
 * changes. Shapes and kinds share one supply of ids. The conversions at the end expose a set
 * through function pointers and a raw pointer to it, so it must outlive them.
 */
#include "shapes/custom.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/stdmsg.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/declaration_text.h"
#include "shapes/library.h"
#include "token/byte_simd.h"

namespace vesk::custom {

namespace {

// Names no declaration may take; `check_name` and `is_free` both refuse them. The comparison is
// exact, so case matters.
constexpr std::string_view kBuiltinKindNames[] = {
    "number", "word",   "quoted", "ip",         "url",        "email", "timestamp", "punct",
    "whitespace", "version", "uuid", "mac",     "hexcolor",   "cidr",  "bytesize",  "percent",
    "money",  "hash",   "hashdigest", "duration", "path",     "jwt",   "creditcard", "card",
    "base64", "b64",    "geo",    "coord",      "phone",      "tel",   "quantity",  "qty",
};
// Pins the count, so adding or removing a name also means changing this number.
static_assert(std::size(kBuiltinKindNames) == 32);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the same bytes, empty when the text is all whitespace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Setting bit 0x20 folds capitals onto small letters: 0x41 becomes 0x61. Bytes from 0x80 up keep
// their top bit and never pass.
bool is_ascii_alnum(uint8_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

using text::fail;

// The name and the trimmed text after the first "=" of a kind or let declaration, the name
// checked and the text parsed against the set as it stands.
struct NamedPattern {
    std::string name;
    ast::Pattern pattern;
};

Result<NamedPattern, ShapeError> read_named_pattern(const ShapeSet& set, std::string_view declaration) {
    // Only the first "=" splits, so the pattern itself may contain more of them.
    const size_t eq = declaration.find('=');
    if (eq == std::string_view::npos) return fail(declaration, "expected `name = pattern`");
    const std::string_view name = trim(declaration.substr(0, eq));
    // The name is checked before the pattern is parsed, so with both wrong the name's error is the
    // one reported.
    if (auto ok = set.check_name(declaration, name); !ok) return vesk::err(std::move(ok).error());
    const std::string_view body = trim(declaration.substr(eq + 1));
    auto tree = parser::parse_full(body, set);
    if (!tree) return fail(declaration, tree.error().display());
    return NamedPattern{std::string(name), std::move(tree).value()};
}

// ---- First bytes -------------------------------------------------------------------------------

struct First {
    std::array<uint64_t, 4> may{};  // bytes a non-empty match may begin with
    bool nullable = false;
};

// Every byte a match may hold, and the most bytes it spans (none: unbounded).
struct Inside {
    std::array<uint64_t, 4> may{};
    // Zero is the span of the empty pattern and the starting value for the sum over a sequence.
    std::optional<size_t> span = 0;
    size_t least = 0;  // the fewest bytes a match spans
};

// One bit per byte value in four words: byte 65 is bit 1 of word 1.
void add(std::array<uint64_t, 4>& set, unsigned b) { set[b >> 6] |= uint64_t{1} << (b & 63); }
void add_all(std::array<uint64_t, 4>& set) { set.fill(~uint64_t{0}); }
void unite(std::array<uint64_t, 4>& into, const std::array<uint64_t, 4>& from) {
    for (size_t i = 0; i < 4; ++i) into[i] |= from[i];
}

// The set may hold bytes no match begins with, which only costs a wasted try, but it must not miss
// one, or `longest_at` would pass over a real match.
First first_of(const bytepat::BytePat& pat) {
    using P = bytepat::BytePat;
    return std::visit(
        [](const auto& n) -> First {
            using T = std::decay_t<decltype(n)>;
            First f;
            if constexpr (std::is_same_v<T, P::Empty>) {
                f.nullable = true;
            } else if constexpr (std::is_same_v<T, P::Byte>) {
                add(f.may, n.byte);
            } else if constexpr (std::is_same_v<T, P::Builtin>) {
                for (unsigned b = 0; b < 256; ++b)
                    if (bytepat::byte_in_class(n.kind, static_cast<uint8_t>(b))) add(f.may, b);
            } else if constexpr (std::is_same_v<T, P::Class>) {
                if (n.negated) {
                    // A negated class is widened to all bytes instead of being worked out exactly.
                    add_all(f.may);
                } else {
                    for (const auto& [lo, hi] : n.ranges) {
                        // The bound at 0x80 keeps a range that runs far past ASCII from being
                        // walked character by character.
                        for (char32_t c = lo; c <= hi && c < 0x80; ++c) add(f.may, static_cast<unsigned>(c));
                        // Any character outside ASCII begins with a byte of 0xC0 and up.
                        if (hi >= 0x80)
                            for (unsigned b = 0xC0; b < 256; ++b) add(f.may, b);
                    }
                }
            } else if constexpr (std::is_same_v<T, P::Any> || std::is_same_v<T, P::Property>) {
                add_all(f.may);
            } else if constexpr (std::is_same_v<T, P::Concat>) {
                f.nullable = true;
                // Items count up to and including the first that cannot be empty. For an optional
                // `a` followed by `b`, the set is `a` and `b`, and the sequence is not nullable.
                for (const auto& item : n.items) {
                    const First g = first_of(item);
                    unite(f.may, g.may);
                    if (!g.nullable) {
                        f.nullable = false;
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<T, P::Alt>) {
                for (const auto& item : n.items) {
                    const First g = first_of(item);
                    unite(f.may, g.may);
                    f.nullable = f.nullable || g.nullable;
                }
            } else if constexpr (std::is_same_v<T, P::Star> || std::is_same_v<T, P::Opt>) {
                f = first_of(*n.item);
                f.nullable = true;
            } else if constexpr (std::is_same_v<T, P::Plus>) {
                f = first_of(*n.item);
            } else {
                static_assert(std::is_same_v<T, P::Repeat>);
                // A maximum below the minimum is read as the minimum, so 3 to 2 times means 3; no
                // maximum becomes the largest count.
                const size_t times = n.max && *n.max < n.min ? n.min : n.max.value_or(SIZE_MAX);
                // Repeated zero times the item matches only the empty text, so its first bytes are
                // left out.
                if (times == 0) {
                    f.nullable = true;
                } else {
                    f = first_of(*n.item);
                    f.nullable = f.nullable || n.min == 0;
                }
            }
            return f;
        },
        pat.node);
}

// An unbounded part makes the sum unbounded, and a sum that would overflow is treated the same
// way.
std::optional<size_t> add_spans(std::optional<size_t> a, std::optional<size_t> b) {
    if (!a || !b || *a > SIZE_MAX - *b) return std::nullopt;
    return *a + *b;
}

// Errs on the wide side: `may` can hold bytes and `span` lengths that no match has, while `least`
// never exceeds the shortest match. `longest_at` cuts its window by these, so an error the other
// way would lose matches.
Inside inside_of(const bytepat::BytePat& pat) {
    using P = bytepat::BytePat;
    return std::visit(
        [](const auto& n) -> Inside {
            using T = std::decay_t<decltype(n)>;
            Inside f;
            if constexpr (std::is_same_v<T, P::Empty>) {
            } else if constexpr (std::is_same_v<T, P::Byte>) {
                add(f.may, n.byte);
                f.span = 1;
                f.least = 1;
            } else if constexpr (std::is_same_v<T, P::Builtin>) {
                for (unsigned b = 0; b < 256; ++b)
                    if (bytepat::byte_in_class(n.kind, static_cast<uint8_t>(b))) add(f.may, b);
                f.span = 1;
                f.least = 1;
            } else if constexpr (std::is_same_v<T, P::Class>) {
                // A class of ASCII ranges takes exactly one byte. Otherwise the character may take
                // up to the four bytes of UTF-8, and every byte value is let in.
                const bool ascii = !n.negated && std::all_of(n.ranges.begin(), n.ranges.end(),
                                                             [](const auto& r) { return r.second < 0x80; });
                if (ascii) {
                    for (const auto& [lo, hi] : n.ranges)
                        for (char32_t c = lo; c <= hi; ++c) add(f.may, static_cast<unsigned>(c));
                    f.span = 1;
                } else {
                    add_all(f.may);
                    f.span = 4;
                }
                f.least = 1;
            } else if constexpr (std::is_same_v<T, P::Any> || std::is_same_v<T, P::Property>) {
                add_all(f.may);
                f.span = 4;
                f.least = 1;
            } else if constexpr (std::is_same_v<T, P::Concat>) {
                for (const auto& item : n.items) {
                    const Inside g = inside_of(item);
                    unite(f.may, g.may);
                    f.span = add_spans(f.span, g.span);
                    // A sum that stops at the largest value instead of wrapping: 3 and 4 give 7,
                    // while anything too large stays at `SIZE_MAX`.
                    f.least = std::min(SIZE_MAX - g.least, f.least) + g.least;
                }
            } else if constexpr (std::is_same_v<T, P::Alt>) {
                // Starts at the top so that the first branch's minimum replaces it.
                f.least = SIZE_MAX;
                for (const auto& item : n.items) {
                    const Inside g = inside_of(item);
                    f.least = std::min(f.least, g.least);
                    unite(f.may, g.may);
                    // The widest branch decides, and one unbounded branch makes the whole choice
                    // unbounded.
                    f.span = f.span && g.span ? std::optional<size_t>(std::max(*f.span, *g.span)) : std::nullopt;
                }
            } else if constexpr (std::is_same_v<T, P::Opt>) {
                f = inside_of(*n.item);
                f.least = 0;
            } else if constexpr (std::is_same_v<T, P::Star> || std::is_same_v<T, P::Plus>) {
                f = inside_of(*n.item);
                // Repeating an item that spans no bytes still spans none; any other item becomes
                // unbounded.
                if (f.span != size_t{0}) f.span = std::nullopt;
                if constexpr (std::is_same_v<T, P::Star>) f.least = 0;
            } else {
                static_assert(std::is_same_v<T, P::Repeat>);
                f = inside_of(*n.item);
                const size_t at_least = n.min;
                // An item of exactly 3 bytes repeated 2 to 5 times has a least of 6 and a span of
                // 15. The test for zero comes first because the overflow test divides by the
                // count.
                f.least = at_least && f.least > SIZE_MAX / at_least ? SIZE_MAX : f.least * at_least;
                if (!n.max) {
                    if (f.span != size_t{0}) f.span = std::nullopt;
                } else {
                    const size_t times = *n.max < n.min ? n.min : *n.max;
                    if (f.span && times && *f.span > SIZE_MAX / times) f.span = std::nullopt;
                    else if (f.span) f.span = *f.span * times;
                }
            }
            return f;
        },
        pat.node);
}

// The longest run of bytes every match of `pat` holds in a row (empty when none is known): the
// literal bytes of a sequence, or those of an item it must repeat at least once.
std::string held_run(const bytepat::BytePat& pat) {
    using P = bytepat::BytePat;
    // On a tie the earlier run stays.
    auto longer = [](std::string a, std::string b) { return b.size() > a.size() ? b : a; };
    if (const auto* b = std::get_if<P::Byte>(&pat.node)) return std::string(1, static_cast<char>(b->byte));
    if (const auto* p = std::get_if<P::Plus>(&pat.node)) return held_run(*p->item);
    // With a minimum of zero the item may be missing altogether, so its bytes are not held by
    // every match.
    if (const auto* r = std::get_if<P::Repeat>(&pat.node)) return r->min > 0 ? held_run(*r->item) : std::string();
    const auto* c = std::get_if<P::Concat>(&pat.node);
    // Alternations, classes and optional items end here with no run, which is right though it may
    // miss one: an empty result only means no search can be made.
    if (c == nullptr) return {};
    std::string best, run;
    for (const P& item : c->items) {
        if (const auto* b = std::get_if<P::Byte>(&item.node)) {
            run.push_back(static_cast<char>(b->byte));
            continue;
        }
        // Any item other than a single byte ends the current run. The sequence `a`, `b`, a class,
        // `c`, `d`, `e` gives "ab" and then "cde", and the longer is returned.
        best = longer(std::move(best), std::exchange(run, std::string()));
        // A nested item's run is not joined to its neighbours: `a`, then the group `bc`, then `d`
        // gives "bc", shorter than it could be but still in every match.
        best = longer(std::move(best), held_run(item));
    }
    return longer(std::move(best), std::move(run));
}

bool excluded(const std::array<uint64_t, 4>& never, uint8_t b) { return (never[b >> 6] >> (b & 63)) & 1; }

// An end e of a token that begins at `offset` counts when it does not stop inside a run of ASCII
// letters and digits: otherwise a shape would cut a longer number or name into a short custom
// token and a remainder.
bool ends_cleanly(std::string_view input, size_t end) {
    // Reads the byte before `end`, so `end` must be at least 1. In "12345" an end of 3 falls
    // between two digits and is refused; in "123-" it stands.
    return end >= input.size() || !is_ascii_alnum(static_cast<uint8_t>(input[end - 1])) ||
           !is_ascii_alnum(static_cast<uint8_t>(input[end]));
}

bool accepted(const TokenShape& shape, std::string_view input, size_t offset, size_t e) {
    // The empty match is refused first, which also keeps `ends_cleanly` from reading before the
    // token.
    if (e == 0 || !ends_cleanly(input, offset + e)) return false;
    // The shape's own check, when it has one, runs last and sees just the matched bytes.
    return !shape.check || shape.check(input.substr(offset, e));
}

// The mask must not be zero, as counting the leading zeros of 0 is undefined. Bit 70 is bit 6 of
// the high half, with 57 zeros above it, and 127 - 57 gives 70.
int highest_bit(bytepat::Mask128 m) {
    const uint64_t hi = static_cast<uint64_t>(m >> 64);
    if (hi) return 127 - __builtin_clzll(hi);
    return 63 - __builtin_clzll(static_cast<uint64_t>(m));
}

}  // namespace

std::string ShapeError::display() const { return "token shape " + stdmsg::debug_quote(declaration) + ": " + message; }

bool is_builtin_kind_name(std::string_view name) {
    return std::find(std::begin(kBuiltinKindNames), std::end(kBuiltinKindNames), name) != std::end(kBuiltinKindNames);
}

// Expects `pattern` and `max_len` to be set already. A shape without a pattern is left untouched.
void fill_search_facts(TokenShape& shape) {
    if (!shape.pattern) return;
    shape.never_first = first_of(*shape.pattern).may;
    const Inside inside = inside_of(*shape.pattern);
    shape.never_inside = inside.may;
    // The sets are turned from bytes that may occur into bytes that cannot, the form `excluded`
    // tests.
    for (auto& w : shape.never_first) w = ~w;
    for (auto& w : shape.never_inside) w = ~w;
    // Zero stands for no useful span, and `longest_at` then falls back on `max_len`.
    shape.span_len = inside.span && *inside.span > 0 ? std::min(*inside.span, shape.max_len) : 0;
    shape.min_len = inside.least;
    shape.held = held_run(*shape.pattern);
}

// Lets are not looked at here, so a let's name can be declared again; `let_of` then returns the
// latest.
Result<Unit, ShapeError> ShapeSet::check_name(std::string_view declaration, std::string_view name) const {
    if (!text::is_name(name)) return fail(declaration, "a name is alphanumerics and underscores");
    if (is_builtin_kind_name(name)) return fail(declaration, "that name belongs to a built-in atom; pick another");
    for (const auto& s : shapes)
        if (s.name == name) return fail(declaration, "a shape or kind with that name exists");
    for (const auto& k : kinds)
        if (k.name == name) return fail(declaration, "a shape or kind with that name exists");
    return Unit{};
}

// Stricter than `check_name`: the name must also be unused by this set's lets and by everything in
// the standard library.
bool ShapeSet::is_free(std::string_view name) const {
    if (!text::is_name(name) || is_builtin_kind_name(name)) return false;
    auto taken = [&](const ShapeSet& set) {
        for (const auto& s : set.shapes)
            if (s.name == name) return true;
        for (const auto& k : set.kinds)
            if (k.name == name) return true;
        for (const auto& l : set.lets)
            if (l.name == name) return true;
        return false;
    };
    return !taken(*this) && !taken(library::standard());
}

// Ids given out here stay below `kMaxFileShapes`; `longest_at` treats those from there up as
// library shapes. A refusal uses up no id.
Result<uint8_t, ShapeError> ShapeSet::take_id(std::string_view declaration) {
    if (next_id >= kMaxFileShapes)
        return fail(declaration, fmt::format("at most {} shapes and kinds may be declared", kMaxFileShapes));
    return next_id++;
}

Result<uint8_t, ShapeError> ShapeSet::declare(std::string_view declaration, bool after) {
    const size_t eq = declaration.find('=');
    if (eq == std::string_view::npos) return fail(declaration, "expected `name = `pattern`");
    const std::string_view name = trim(declaration.substr(0, eq));
    if (auto ok = check_name(declaration, name); !ok) return vesk::err(std::move(ok).error());
    const std::string_view rest = trim(declaration.substr(eq + 1));
    // The size test comes first because a lone backtick would otherwise pass as both the opening
    // and the closing one.
    if (rest.size() < 2 || rest.front() != '`' || rest.back() != '`')
        return fail(declaration, "the pattern must be enclosed in backticks");
    auto parsed = bytepat::parse(rest.substr(1, rest.size() - 2));
    if (!parsed) return fail(declaration, std::move(parsed).error());
    const std::optional<size_t> bound = parsed.value().max_len();
    if (!bound) return fail(declaration, "the pattern must be bounded; `*`, `+` and `{m,}` have no fixed length");
    if (*bound == 0) return fail(declaration, "the pattern matches nothing, so it would never end a token");
    // Taken only after every check has passed, so a refused declaration costs no id.
    auto id = take_id(declaration);
    if (!id) return id;
    TokenShape shape;
    shape.name = std::string(name);
    shape.pattern = std::make_shared<const bytepat::BytePat>(std::move(parsed).value());
    shape.max_len = *bound;
    shape.after = after;
    shape.id = id.value();
    // Has to follow the setting of `max_len`, which caps the derived span.
    fill_search_facts(shape);
    shapes.push_back(std::move(shape));
    return id;
}

// The kind joins the set only after its pattern is parsed, so the pattern cannot refer to the kind
// being declared.
Result<uint8_t, ShapeError> ShapeSet::declare_kind(std::string_view declaration) {
    auto named = read_named_pattern(*this, declaration);
    if (!named) return vesk::err(std::move(named).error());
    auto id = take_id(declaration);
    if (!id) return id;
    kinds.push_back(PatternKind{std::move(named.value().name),
                                std::make_shared<const ast::Pattern>(std::move(named.value().pattern)), std::nullopt,
                                id.value(), nullptr});
    return id;
}

Result<Unit, ShapeError> ShapeSet::declare_let(std::string_view declaration) {
    auto named = read_named_pattern(*this, declaration);
    if (!named) return vesk::err(std::move(named).error());
    add_let(Let{std::move(named.value().name), std::make_shared<const ast::Pattern>(std::move(named.value().pattern))});
    return Unit{};
}

void ShapeSet::add_let(Let let) {
    // Read before the push, which changes the size. The index is extended only if it covered every
    // let so far; otherwise it stays behind and `let_of` scans the list.
    const bool indexed = let_indexed == lets.size();
    lets.push_back(std::move(let));
    if (!indexed) return;
    // A repeated name is pointed at the newest let, the same one the backward scan would find.
    let_index.insert_or_assign(lets.back().name, lets.size() - 1);
    let_indexed = lets.size();
}

// Works on a clone and leaves this set as it was. Ids found neither in the library's shapes nor in
// its kinds are passed over silently.
ShapeSet ShapeSet::with_library_shapes(const std::vector<uint8_t>& ids) const {
    ShapeSet out = clone();
    const ShapeSet& lib = library::standard();
    auto holds = [&](uint8_t id) {
        return std::any_of(out.shapes.begin(), out.shapes.end(), [&](const TokenShape& s) { return s.id == id; }) ||
               std::any_of(out.kinds.begin(), out.kinds.end(), [&](const PatternKind& k) { return k.id == id; });
    };
    for (uint8_t id : ids) {
        // `holds` looks at the growing copy, so an id listed twice is added once.
        if (holds(id)) continue;
        auto shape = std::find_if(lib.shapes.begin(), lib.shapes.end(), [&](const TokenShape& s) { return s.id == id; });
        if (shape != lib.shapes.end()) {
            out.shapes.push_back(*shape);
            continue;
        }
        auto kind = std::find_if(lib.kinds.begin(), lib.kinds.end(), [&](const PatternKind& k) { return k.id == id; });
        if (kind != lib.kinds.end()) out.kinds.push_back(*kind);
    }
    return out;
}

// Every end the matcher finds, 0 included when the pattern can be empty; the rules of `accepted`
// are not applied here.
std::vector<size_t> shape_ends(const TokenShape& shape, std::string_view window) {
    std::vector<size_t> ends;
    if (!shape.pattern) return ends;
    // Short windows take the 128-bit mask form of the matcher; both give the same ends.
    if (window.size() < 128) {
        // Bit e stands for offset e: the search starts from bit 0, and each bit set in the result
        // is an end. A window of 127 bytes has ends 0 to 127, which just fit.
        bytepat::Mask128 bits = bytepat::reach_bits(*shape.pattern, window, bytepat::Mask128{1});
        for (size_t e = 0; bits != 0; ++e, bits >>= 1) {
            if (bits & 1) ends.push_back(e);
        }
        return ends;
    }
    for (uint32_t e : bytepat::reach(*shape.pattern, window, {0})) ends.push_back(e);
    return ends;
}

// The longest accepted match at `offset` among the shapes whose `after` flag agrees, as an id and
// an absolute end. A later shape must be strictly longer to win, so on a tie the earlier one in
// the list stays.
std::optional<ShapeHit> ShapeSet::longest_at(const std::vector<TokenShape>& shapes, std::string_view input,
                                             size_t offset, bool after) {
    std::optional<ShapeHit> best;
    if (offset >= input.size()) return best;
    const uint8_t lead = static_cast<uint8_t>(input[offset]);
    const size_t room = input.size() - offset;
    // The start, like the end, must not cut a run of ASCII letters and digits: a library shape
    // found inside `pay 7DE89...` would be a code read off the tail of a longer number.
    const bool glued_left = offset > 0 && is_ascii_alnum(lead) && is_ascii_alnum(static_cast<uint8_t>(input[offset - 1]));
    // The run of ASCII letters and digits that begins here, measured as far as a shape needs.
    size_t run = 0;
    for (const TokenShape& shape : shapes) {
        if (shape.after != after || !shape.pattern || excluded(shape.never_first, lead)) continue;
        // Only ids from `kMaxFileShapes` up are held to the rule for the left side; a shape with a
        // lower id may begin inside a run.
        if (glued_left && shape.id >= kMaxFileShapes) continue;
        size_t w = std::min(room, shape.span_len ? shape.span_len : shape.max_len);
        // A shape can only win with an end strictly beyond the best so far.
        const size_t beat = best ? best->second - offset : 0;
        if (w <= beat) continue;
        // Every end inside a run that goes on past the window would cut it: nothing to find.
        while (run <= w && run < room && is_ascii_alnum(static_cast<uint8_t>(input[offset + run]))) ++run;
        // For "abcdef " with a window of 4 the run is measured to 5, so each end from 1 to 4 falls
        // between two letters and the matcher is spared.
        if (run > w) continue;
        // No match reaches past a byte the pattern never holds.
        for (size_t i = 1; i < w; ++i) {
            if (excluded(shape.never_inside, static_cast<uint8_t>(input[offset + i]))) {
                // A match may end just before the forbidden byte but not contain it, so its offset
                // becomes the new width.
                w = i;
                break;
            }
        }
        // Tested again because the window may have shrunk below the best so far or below the
        // shortest match.
        if (w <= beat || w < shape.min_len) continue;
        const std::string_view window = input.substr(offset, w);
        size_t len = 0;
        if (w < 128) {
            bytepat::Mask128 bits = bytepat::reach_bits(*shape.pattern, window, bytepat::Mask128{1});
            // Furthest end first: the first that counts is the shape's length.
            while (bits > 1) {
                const int e = highest_bit(bits);
                if (static_cast<size_t>(e) <= beat) break;
                if (accepted(shape, input, offset, static_cast<size_t>(e))) {
                    len = static_cast<size_t>(e);
                    break;
                }
                // Clears the refused end so that the next round takes the one below: with ends 3
                // and 5, 3 is tried once 5 is refused.
                bits &= ~(bytepat::Mask128{1} << e);
            }
        } else {
            const std::vector<uint32_t> ends = bytepat::dedup(bytepat::reach(*shape.pattern, window, {0}));
            // Walks the ends from the back, furthest first, and stops at the first that does not
            // beat the best.
            for (auto it = ends.rbegin(); it != ends.rend() && *it > beat; ++it) {
                if (accepted(shape, input, offset, *it)) {
                    len = *it;
                    break;
                }
            }
        }
        if (len > beat) best = ShapeHit{shape.id, offset + len};
    }
    return best;
}

// True only when no shape has an accepted match at any offset. Each shape is tried alone, under
// its own `after` flag, and the first hit settles the answer.
bool ShapeSet::matches_nowhere(std::string_view input) const {
    for (const TokenShape& shape : shapes) {
        if (!shape.pattern) continue;
        // Bytes every match holds in a row, absent from the input, rule the shape out in one
        // search, however many offsets its first bytes would let it begin at.
        if (!shape.held.empty() && !byte_simd::find(input, shape.held)) continue;
        // A match holds no byte its pattern never holds, so only an offset whose bytes up to the
        // fewest a match spans are bytes it may hold can begin one; in a text of words and spaces
        // those are few, and a loop without branches on the bytes passes over the rest.
        std::array<uint8_t, 256> may_hold{};
        for (size_t b = 0; b < 256; ++b) may_hold[b] = excluded(shape.never_inside, static_cast<uint8_t>(b)) ? 0 : 0xff;
        const size_t least = std::max<size_t>(shape.min_len, 1);
        // `longest_at` takes a list, so the shape is copied into a list of one, once per shape
        // rather than at every offset.
        const std::vector<TokenShape> alone{shape};
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        size_t run = 0;  // bytes the shape may hold, ending here
        for (size_t at = 0; at < input.size(); ++at) {
            // The mask is all ones for a byte the shape may hold and zero otherwise, so the count
            // grows or drops to 0. If only digits are allowed, "12a345" counts 1, 2, 0, 1, 2, 3.
            run = (run + 1) & (size_t{0} - (may_hold[bytes[at]] & 1));
            // The offset whose last byte of `least` this is: its other bytes must be a run.
            if (run + 1 < least || at + 1 < least) [[likely]]
                continue;
            const size_t start = at + 1 - least;
            if (excluded(shape.never_first, bytes[start])) continue;
            if (longest_at(alone, input, start, shape.after)) return false;
        }
    }
    return true;
}

namespace {

// The untyped pointer must be the `ShapeSet` that the view or names were made from, as the cast
// has no way to check it.
std::optional<ShapeHit> longest_of_set(const void* set, std::string_view input, size_t offset, bool after) {
    return ShapeSet::longest_at(static_cast<const ShapeSet*>(set)->shapes, input, offset, after);
}

std::optional<uint8_t> own_id(const void* set, std::string_view name) {
    return static_cast<const ShapeSet*>(set)->id_of(name);
}

const std::shared_ptr<const ast::Pattern>* own_let(const void* set, std::string_view name) {
    return static_cast<const ShapeSet*>(set)->let_of(name);
}

const std::shared_ptr<const ast::Pattern>* library_let(std::string_view name) {
    return library::standard().let_of(name);
}

}  // namespace

// Covers this set's own shapes and kinds; lets have no id, and the library is not asked.
std::optional<uint8_t> ShapeSet::id_of(std::string_view name) const {
    for (const auto& s : shapes)
        if (s.name == name) return s.id;
    for (const auto& k : kinds)
        if (k.name == name) return k.id;
    return std::nullopt;
}

// The pointer leads into `lets`, so it must not be kept across the adding of another let, which
// can move the elements.
const std::shared_ptr<const ast::Pattern>* ShapeSet::let_of(std::string_view name) const {
    // The index is used only while it covers the whole list; a partly covered list could give an
    // older let of the same name.
    if (let_indexed == lets.size()) {
        const auto it = let_index.find(std::string(name));
        return it == let_index.end() ? nullptr : &lets[it->second].pattern;
    }
    // Goes backwards so that the latest of several lets with one name wins, as it does in the
    // index.
    for (auto it = lets.rbegin(); it != lets.rend(); ++it)
        if (it->name == name) return &it->pattern;
    return nullptr;
}

// The flag for having shapes is read at the moment of conversion, so a view made before the first
// shape is added goes on saying there are none.
ShapeSet::operator lexer::ShapeView() const { return lexer::ShapeView{this, !shapes.empty(), &longest_of_set}; }

ShapeSet::operator typed::Names() const {
    typed::Names names;
    names.context = this;
    names.own_id = &own_id;
    names.own_let = &own_let;
    // With `library` set, the library lookups are not filled in and only this set's own are
    // offered.
    if (!library) {
        names.library_let = &library_let;
        names.library_id = &library::id_of;
    }
    // Points at the set's own member, or is null when no directory is set.
    names.base_dir = base_dir ? &*base_dir : nullptr;
    return names;
}

}  // namespace vesk::custom

namespace vesk::parser {

PResult<ast::Pattern> parse(std::string_view text) {
    // One empty set is built on the first call and shared by the later ones, so text parsed this
    // way sees no declared shapes, kinds or lets.
    static const custom::ShapeSet no_shapes{};
    return parse(text, no_shapes);
}

}  // namespace vesk::parser
