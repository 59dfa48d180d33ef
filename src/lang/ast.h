// The syntax tree of one pattern: node kinds, one-token atoms, zero-width anchors and the small
// values they carry. The parser builds it, the analyses answer questions about it, the engines
// compile or interpret it. A tree owns everything it holds except two shared values: the second
// input of a join anchor and what a typed predicate shares (value sets, sub-patterns).
//
// Copying is deep (children live in Boxes that copy their pointee); equality is structural.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/stack.h"
#include "lang/bytepat.h"
#include "lang/clause_debug.h"
#include "lang/supertoken.h"
#include "lang/templates_rarity.h"
#include "lang/word_list.h"
#include "token/token.h"
#include "typed/orbit.h"
#include "typed/pred.h"
#include "typed/relation.h"
#include "values/decimal.h"

namespace vesk::ast {

using bytepat::Box;

struct Pattern;
struct Atom;
struct TokenClass;

// ---- Small values ------------------------------------------------------------------------------

enum class Greediness : uint8_t { Greedy, Lazy };
enum class AltMode : uint8_t { First, Longest, Committed };
enum class ByteClass : uint8_t { Digit, Word, Space, Hex, Alpha, Upper, Lower };
enum class TextureClass : uint8_t { Prose, Code, Math, Data };
enum class Cmp : uint8_t { Lt, Le, Gt, Ge, Eq, Ne };
enum class Grain : uint8_t { Byte, Token, Super };
enum class GravityReading : uint8_t { Strain, Bound };
enum class TimeOrder : uint8_t { Asc, Desc };

// `byte`, `token`, `super`; anything else is none.
std::optional<Grain> parse_grain(std::string_view word);
// `asc`, `desc`; anything else is none.
std::optional<TimeOrder> parse_time_order(std::string_view word);

// A float kept as its bit pattern, so that trees holding one copy and compare exactly
// (0 and -0 differ; a NaN equals the same NaN pattern).
struct Real {
    uint64_t bits = 0;
    static Real of(double v);
    double value() const;
    bool operator==(const Real&) const = default;
};

struct SpectralPred {
    struct EntropyGe {
        uint8_t threshold = 0;  // hundredths, 0..100
        bool operator==(const EntropyGe&) const = default;
    };
    struct EntropyLe {
        uint8_t threshold = 0;
        bool operator==(const EntropyLe&) const = default;
    };
    struct PeriodEq {
        uint16_t period = 0;
        bool operator==(const PeriodEq&) const = default;
    };
    struct PeriodAny {
        bool operator==(const PeriodAny&) const = default;
    };
    struct Texture {
        TextureClass cls = TextureClass::Prose;
        bool operator==(const Texture&) const = default;
    };
    struct Onset {
        bool operator==(const Onset&) const = default;
    };
    std::variant<EntropyGe, EntropyLe, PeriodEq, PeriodAny, Texture, Onset> pred;
    bool operator==(const SpectralPred&) const = default;
};

struct Delta {
    struct Orders {
        int32_t steps = 0;
        bool operator==(const Orders&) const = default;
    };
    struct Sigmas {
        int32_t steps = 0;
        bool operator==(const Sigmas&) const = default;
    };
    std::variant<Orders, Sigmas> step;
    bool operator==(const Delta&) const = default;
};

struct Scope {
    struct Window {
        bool operator==(const Window&) const = default;
    };
    struct Phase {
        bool operator==(const Phase&) const = default;
    };
    struct Regime {
        bool operator==(const Regime&) const = default;
    };
    struct Echo {
        bool operator==(const Echo&) const = default;
    };
    struct Enclosing {
        bool operator==(const Enclosing&) const = default;
    };
    struct Key {
        std::string name;  // a register name
        bool operator==(const Key&) const = default;
    };
    std::variant<Window, Phase, Regime, Echo, Enclosing, Key> scope;
    bool operator==(const Scope&) const = default;
    // `window`, `phase`, `regime`, `echo`, `enclosing`; any other word names a register.
    static Scope parse(std::string_view word);
};

struct MagPred {
    struct Ge {
        int32_t threshold = 0;  // hundredths
        bool operator==(const Ge&) const = default;
    };
    struct Le {
        int32_t threshold = 0;
        bool operator==(const Le&) const = default;
    };
    struct Above {
        Scope scope;
        Delta delta;
        bool operator==(const Above&) const = default;
    };
    struct Below {
        Scope scope;
        Delta delta;
        bool operator==(const Below&) const = default;
    };
    std::variant<Ge, Le, Above, Below> pred;
    bool operator==(const MagPred&) const = default;
    // Above or Below: read against a per-input context.
    bool is_relative() const { return pred.index() >= 2; }
    // The scope of a relative predicate; null otherwise.
    const Scope* relative_scope() const;
};

// The signed duration of a Since atom.
struct Signed {
    typed::Decimal nanos;  // exact size in nanoseconds
    bool negative = false;
    bool operator==(const Signed&) const = default;
};

// ---- Atoms -------------------------------------------------------------------------------------

// A one-token leaf: accepts or refuses one significant token.
struct Atom {
    struct Kind {
        token::TokenKind kind;
        bool operator==(const Kind&) const = default;
    };
    struct Any {
        bool operator==(const Any&) const = default;
    };
    struct Literal {
        std::string text;
        orbit::OrbitGroup group;
        bool operator==(const Literal&) const = default;
    };
    struct RegisterEq {
        std::string name;
        orbit::OrbitGroup group;
        bool operator==(const RegisterEq&) const = default;
    };
    struct RegisterRelated {
        std::string name;
        typed::Relation relation;
        bool operator==(const RegisterRelated&) const = default;
    };
    struct LiteralWithin {
        std::string text;
        uint8_t edits = 0;
        orbit::OrbitGroup group;
        bool operator==(const LiteralWithin&) const = default;
    };
    struct RegisterWithin {
        std::string name;
        uint8_t edits = 0;
        orbit::OrbitGroup group;
        bool operator==(const RegisterWithin&) const = default;
    };
    struct RegisterKin {
        std::string name;
        Grain grain = Grain::Token;
        bool operator==(const RegisterKin&) const = default;
    };
    struct Byte {
        ByteClass cls = ByteClass::Digit;
        bool operator==(const Byte&) const = default;
    };
    struct BytePattern {
        bytepat::BytePat pat;
        bool operator==(const BytePattern&) const = default;
    };
    struct Spectral {
        SpectralPred pred;
        bool operator==(const Spectral&) const = default;
    };
    struct Magnitude {
        MagPred pred;
        bool operator==(const Magnitude&) const = default;
    };
    struct Class {
        Box<TokenClass> cls;
        bool operator==(const Class&) const;
    };
    struct KindMag {
        token::TokenKind kind;
        MagPred pred;
        bool operator==(const KindMag&) const = default;
    };
    struct KindPred {
        token::TokenKind kind;
        typed::TypedPred pred;
        bool operator==(const KindPred&) const = default;
    };
    struct Since {
        Cmp cmp = Cmp::Lt;
        Signed shift;
        std::string name;
        bool operator==(const Since&) const = default;
    };

    using Node = std::variant<Kind, Any, Literal, RegisterEq, RegisterRelated, LiteralWithin,
                              RegisterWithin, RegisterKin, Byte, BytePattern, Spectral, Magnitude,
                              Class, KindMag, KindPred, Since>;
    Node node;

    Atom() : node(Any{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, Atom>>>
    Atom(V&& v) : node(std::forward<V>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(node); }

    friend bool operator==(const Atom& a, const Atom& b);

    // The magnitude predicate of a Magnitude or KindMag atom; for a Class the first found among
    // its members (any, then all, then none, each recursively); null for every other atom.
    static const MagPred* magnitude_pred(const Atom& atom);
};

// `[...]`: a union of members, optionally intersected and subtracted, optionally negated.
struct TokenClass {
    std::vector<Atom> any;   // at least one must accept
    std::vector<Atom> all;   // when not empty, at least one must also accept
    std::vector<Atom> none;  // none may accept
    bool negated = false;
    friend bool operator==(const TokenClass& a, const TokenClass& b);
};

// A member of an edit group: one atom and the register that records its token, if any.
struct EditAtom {
    Atom atom;
    std::optional<std::pair<std::string, bool>> bind;  // (register name, list flag)
    bool operator==(const EditAtom&) const = default;
};

// ---- Anchors -----------------------------------------------------------------------------------

struct Level {
    struct Percentile {
        Real value;
        bool operator==(const Percentile&) const = default;
    };
    struct Bits {
        Real value;
        bool operator==(const Bits&) const = default;
    };
    std::variant<Percentile, Bits> level;
    bool operator==(const Level&) const = default;
};

struct EchoPred {
    struct Count {
        Cmp cmp = Cmp::Ge;
        uint32_t count = 0;
        bool operator==(const Count&) const = default;
    };
    struct Nth {
        Cmp cmp = Cmp::Eq;
        int32_t occurrence = 1;  // from 1, or from the last backwards as -1; never 0
        bool operator==(const Nth&) const = default;
    };
    struct Period {
        bool operator==(const Period&) const = default;
    };
    struct PeriodAt {
        Cmp cmp = Cmp::Eq;
        uint32_t period = 0;
        bool operator==(const PeriodAt&) const = default;
    };
    std::variant<Count, Nth, Period, PeriodAt> pred;
    bool operator==(const EchoPred&) const = default;
};

struct PeriodRef {
    struct Length {
        uint16_t tokens = 0;
        bool operator==(const Length&) const = default;
    };
    struct Rank {
        uint16_t rank = 0;  // the strongest period is 1
        bool operator==(const Rank&) const = default;
    };
    std::variant<Length, Rank> ref;
    bool operator==(const PeriodRef&) const = default;
};

// The second input of a join anchor: read and lexed once per parse, shared by every anchor of
// that parse naming it and by every copy of the tree; never changed after it is made.
struct OtherInput {
    std::string name;  // as written after "@"
    std::string bytes;
    std::vector<token::Token> tokens;
    friend bool operator==(const OtherInput& a, const OtherInput& b);
};

struct AnchorKind {
    struct Seam {
        Grain grain = Grain::Token;
        bool operator==(const Seam&) const = default;
    };
    struct Gravity {
        GravityReading reading = GravityReading::Strain;
        Grain grain = Grain::Token;
        Cmp cmp = Cmp::Gt;
        Level level;
        bool operator==(const Gravity&) const = default;
    };
    struct Kin {
        Grain grain = Grain::Token;
        std::string example;
        bool operator==(const Kin&) const = default;
    };
    struct Nested {
        uint16_t least = 0;
        bool operator==(const Nested&) const = default;
    };
    struct Ambiguous {
        Grain grain = Grain::Token;
        bool operator==(const Ambiguous&) const = default;
    };
    struct Novel {
        bool operator==(const Novel&) const = default;
    };
    struct Echoed {
        bool operator==(const Echoed&) const = default;
    };
    struct Echo {
        EchoPred pred;
        orbit::OrbitGroup group;
        bool operator==(const Echo&) const = default;
    };
    struct Order {
        TimeOrder order = TimeOrder::Asc;
        bool operator==(const Order&) const = default;
    };
    struct Rare {
        templates::Rarity rarity;
        bool operator==(const Rare&) const = default;
    };
    struct Joined {
        std::shared_ptr<const OtherInput> other;
        bool recurs = false;
        orbit::OrbitGroup group;
        // The same shared input, or inputs equal in name, bytes and tokens.
        bool operator==(const Joined&) const;
    };
    struct LineStart {
        bool operator==(const LineStart&) const = default;
    };
    struct LineEnd {
        bool operator==(const LineEnd&) const = default;
    };
    struct SuperStart {
        bool operator==(const SuperStart&) const = default;
    };
    struct SuperRole {
        supertoken::Role role = supertoken::Role::Call;
        bool operator==(const SuperRole&) const = default;
    };
    struct ResetStart {
        bool operator==(const ResetStart&) const = default;
    };
    struct Resume {
        bool operator==(const Resume&) const = default;
    };
    struct InputStart {
        bool operator==(const InputStart&) const = default;
    };
    struct InputEnd {
        bool operator==(const InputEnd&) const = default;
    };
    struct Phase {
        uint16_t column = 0;
        bool operator==(const Phase&) const = default;
    };
    struct PhaseIn {
        uint16_t column = 0;
        PeriodRef period;
        bool operator==(const PhaseIn&) const = default;
    };

    using Node = std::variant<Seam, Gravity, Kin, Nested, Ambiguous, Novel, Echoed, Echo, Order, Rare,
                              Joined, LineStart, LineEnd, SuperStart, SuperRole, ResetStart, Resume,
                              InputStart, InputEnd, Phase, PhaseIn>;
    Node node;

    AnchorKind() : node(LineStart{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, AnchorKind>>>
    AnchorKind(V&& v) : node(std::forward<V>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(node); }

    bool operator==(const AnchorKind&) const = default;
};

// Where and how an assertion tries its sub-pattern.
struct Look {
    struct Ahead {
        bool operator==(const Ahead&) const = default;
    };
    struct Behind {
        bool operator==(const Behind&) const = default;
    };
    struct Within {
        uint64_t window = 0;
        uint64_t at_least = 0;
        std::optional<uint64_t> at_most;
        bool operator==(const Within&) const = default;
    };
    struct InGroup {
        uint64_t at_least = 0;
        std::optional<uint64_t> at_most;
        bool operator==(const InGroup&) const = default;
    };
    std::variant<Ahead, Behind, Within, InGroup> look;
    bool operator==(const Look&) const = default;
};

// ---- Analysis results --------------------------------------------------------------------------

// Which context readings a pattern's relative magnitudes (and phase anchors) read.
struct ContextUses {
    bool window = false;
    bool phase = false;
    bool regime = false;
    bool echo = false;
    bool enclosing = false;
    bool key = false;
    bool phase_anchor = false;
    bool any() const { return window || phase || regime || echo || enclosing || key || phase_anchor; }
    bool operator==(const ContextUses&) const = default;
};

// Which parts of the spectral field a pattern reads.
struct SpectralNeeds {
    bool entropy = false;
    bool period = false;
    bool texture = false;
    bool onset = false;
    bool operator==(const SpectralNeeds&) const = default;
};

using SharedInput = std::shared_ptr<const OtherInput>;

// ---- Nodes -------------------------------------------------------------------------------------

struct Pattern {
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct Atom {
        ast::Atom atom;
        bool operator==(const Atom&) const = default;
    };
    struct Bind {
        std::string name;
        bool list = false;  // written `::name`
        Box<Pattern> sub;
        bool operator==(const Bind&) const;
    };
    struct Balanced {
        std::optional<token::BracketKind> bracket;  // none: any bracket
        Box<Pattern> sub;
        bool operator==(const Balanced&) const;
    };
    struct Guard {
        std::string literal;
        bool negated = false;
        bool operator==(const Guard&) const = default;
    };
    struct Assert {
        Box<Pattern> sub;
        bool negated = false;
        Look look;
        bool operator==(const Assert&) const;
    };
    struct Anchor {
        AnchorKind kind;
        bool operator==(const Anchor&) const = default;
    };
    struct Field {
        uint64_t number = 1;  // counted from 1
        Box<Pattern> sub;
        bool operator==(const Field&) const;
    };
    struct Concat {
        std::vector<Pattern> items;
        bool operator==(const Concat&) const;
    };
    struct Alt {
        Alt() = default;
        Alt(std::vector<Pattern> branches, AltMode how) : items(std::move(branches)), mode(how) {}
        std::vector<Pattern> items;
        AltMode mode = AltMode::First;
        // The engines' lookup over the branches when all are literals; not part of the value.
        WordListCache words;
        bool operator==(const Alt&) const;
        const WordList* word_list() const { return words.get(items); }
    };
    struct Star {
        Box<Pattern> sub;
        Greediness greed = Greediness::Greedy;
        bool operator==(const Star&) const;
    };
    struct Plus {
        Box<Pattern> sub;
        Greediness greed = Greediness::Greedy;
        bool operator==(const Plus&) const;
    };
    struct Opt {
        Box<Pattern> sub;
        Greediness greed = Greediness::Greedy;
        bool operator==(const Opt&) const;
    };
    // A maximum below the minimum is read as the minimum by every consumer (`a{5,3}` is five).
    struct Repeat {
        Box<Pattern> sub;
        uint64_t min = 0;
        std::optional<uint64_t> max;  // none: no limit
        Greediness greed = Greediness::Greedy;
        // The largest count a repetition holds: no input has more tokens than a 32-bit offset
        // counts, so the parser reads a larger maximum as no limit and a larger minimum as this.
        static constexpr uint64_t MAX_COUNT = 4294967295;
        bool operator==(const Repeat&) const;
        // The maximum as the engines read it: never below the minimum.
        std::optional<uint64_t> effective_max() const {
            if (max && *max < min) return min;
            return max;
        }
    };
    struct Atomic {
        Box<Pattern> sub;
        bool operator==(const Atomic&) const;
    };
    struct Within {
        std::vector<EditAtom> members;
        uint8_t edits = 0;
        bool operator==(const Within&) const = default;
    };

    using Node = std::variant<Empty, Atom, Bind, Balanced, Guard, Assert, Anchor, Field, Concat, Alt,
                              Star, Plus, Opt, Repeat, Atomic, Within>;
    Node node;

    Pattern() : node(Empty{}) {}
    template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, Pattern>>>
    Pattern(V&& v) : node(std::forward<V>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&node); }
    template <class T>
    T* as() { return std::get_if<T>(&node); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(node); }

    friend bool operator==(const Pattern& a, const Pattern& b);

    // ---- Generic walkers (the standard walk: children of Bind, Balanced, Field, Star, Plus,
    // Opt, Repeat, Atomic; the sub-pattern of Assert; every item of Concat and Alt; never into
    // an edit group). Both stop at the first hit, depth first, items in order.
    template <class F>
    bool any_node(F&& test) const;
    // Tests every atom of the standard walk, and every member of a Class atom recursively.
    template <class F>
    bool any_atom(F&& test) const;

    // ---- Analyses ----------------------------------------------------------------------------
    bool takes_no_tokens() const;
    std::optional<size_t> max_tokens() const;
    size_t min_tokens() const;
    // As `min_tokens`, for a way that starts past the input's first token: ways only an
    // input-start anchor lets through count for none (as many tokens as can be).
    size_t min_tokens_past_start() const;
    bool mentions_reset_start() const;
    bool mentions_resume() const;
    // Whether the pattern opens with `\G`: through binds and the first item of each sequence.
    bool leads_with_resume() const;
    bool mentions_stream_end_anchor() const;
    bool has_seam_at(Grain grain) const;
    bool has_stress() const;
    bool has_observation_at(Grain grain) const;
    bool has_super() const;
    bool has_order() const;
    bool has_rare() const;
    bool has_phase_in() const;
    bool has_field_anchor() const;
    bool contains_guard() const;
    bool contains_field() const;
    bool has_assert() const;
    bool has_choice() const;
    bool has_spectral() const;
    bool reads_registers() const;
    bool reads_a_register() const;
    bool reads_whitespace() const;
    bool binds_anything() const;
    ContextUses context_uses() const;
    void spectral_needs(SpectralNeeds& needs) const;
    bool has_gravity_at(Grain grain) const;
    void echo_orbits(std::vector<orbit::OrbitGroup>& groups) const;
    void joins(std::vector<std::pair<SharedInput, orbit::OrbitGroup>>& list) const;
    void kin_examples(std::vector<std::pair<Grain, std::string>>& list) const;
    void widest_forward_window(size_t& max) const;
    bool looks_behind_from(size_t before) const;
    bool depends_on_whole_input() const;
    bool depends_on_more_than_its_lines() const;

    // ---- Collectors --------------------------------------------------------------------------
    void collect_capture_names(std::vector<std::string>& names) const;
    void collect_capture_kinds(std::vector<std::pair<std::string, std::optional<token::TokenKind>>>& kinds) const;
    std::optional<token::TokenKind> one_kind() const;
    void collect_list_registers(std::vector<std::string>& names) const;
    void collect_repetition_registers(std::vector<std::vector<std::string>>& lists) const;
    void custom_kinds(std::vector<uint8_t>& ids) const;
    Pattern without_bindings() const;
};

// ---- Debug text --------------------------------------------------------------------------------
// The compact one-line form: `Star(Atom(Any), Lazy)`, `TokenClass { any: [...], ... }`.

void write_debug(std::string& out, const Pattern& p);
void write_debug(std::string& out, const Atom& a);
void write_debug(std::string& out, const AnchorKind& a);
void write_debug(std::string& out, const TokenClass& c);
void write_debug(std::string& out, const EditAtom& e);
void write_debug(std::string& out, const Look& l);
void write_debug(std::string& out, const OtherInput& o);
void write_debug(std::string& out, const SpectralPred& p);
void write_debug(std::string& out, const MagPred& p);
void write_debug(std::string& out, const Delta& d);
void write_debug(std::string& out, const Scope& s);
void write_debug(std::string& out, const Signed& s);
void write_debug(std::string& out, const Real& r);
void write_debug(std::string& out, const Level& l);
void write_debug(std::string& out, const EchoPred& e);
void write_debug(std::string& out, const PeriodRef& p);

std::string debug(const Pattern& p);
std::string debug(const Atom& a);
std::string debug(const AnchorKind& a);
std::string debug(const Look& l);

// The debug text as a message shows it: the same, except that a join anchor's second input shows
// its name and byte length instead of every byte and token it holds (a pattern naming a large
// file must not put the whole file into an error message).
std::string debug_for_message(const Pattern& p);
std::string debug_for_message(const Atom& a);

std::string_view name_of(Greediness g);
std::string_view name_of(AltMode m);
std::string_view name_of(ByteClass c);
std::string_view name_of(TextureClass c);
std::string_view name_of(Cmp c);
std::string_view name_of(Grain g);
std::string_view name_of(GravityReading r);
std::string_view name_of(TimeOrder o);

// ---- Walker templates --------------------------------------------------------------------------

// The stack a walk's step over `p` asks for before it runs (see `stack::deep`): a double reserve
// for the nodes whose step loops over many children (sequences, alternations, and repeats, which
// some walks unroll), so that the whole loop hops at most once.
inline size_t walk_reserve(const Pattern& p) {
    return p.is<Pattern::Concat>() || p.is<Pattern::Alt>() || p.is<Pattern::Repeat>() ? stack::WIDE_RESERVE
                                                                                       : stack::RESERVE;
}

namespace detail {

template <class F>
bool any_atom_in(const Atom& a, F& test);

template <class F>
bool any_atom_in_list(const std::vector<Atom>& list, F& test) {
    for (const Atom& m : list) {
        if (any_atom_in(m, test)) return true;
    }
    return false;
}

template <class F>
bool any_atom_in(const Atom& a, F& test) {
    if (test(a)) return true;
    if (const auto* c = a.as<Atom::Class>()) {
        return any_atom_in_list(c->cls->any, test) || any_atom_in_list(c->cls->all, test) ||
               any_atom_in_list(c->cls->none, test);
    }
    return false;
}

// The children the standard walk enters, in order; empty for leaves and edit groups.
template <class F>
bool any_child(const Pattern& p, F&& visit) {
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                return stack::each_child(n.items.size(), [&](size_t i) -> bool { return visit(n.items[i]); });
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Assert> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                return visit(*n.sub);
            } else {
                return false;
            }
        },
        p.node);
}

template <class F>
bool any_node_in(const Pattern& p, F& test) {
    if (test(p)) return true;
    // One frame per nesting level: hop to a fresh stack when the caller's runs low.
    return stack::deep([&] { return any_child(p, [&](const Pattern& c) { return any_node_in(c, test); }); },
                       walk_reserve(p));
}

}  // namespace detail

template <class F>
bool Pattern::any_node(F&& test) const {
    return detail::any_node_in(*this, test);
}

template <class F>
bool Pattern::any_atom(F&& test) const {
    return any_node([&](const Pattern& p) {
        const auto* a = p.as<Pattern::Atom>();
        return a && detail::any_atom_in(a->atom, test);
    });
}

}  // namespace vesk::ast
