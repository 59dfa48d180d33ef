// The compact one-line debug text of a syntax tree. Users see it only inside the parser's message
// about a token-class member that is not a single-token atom.
#include <string_view>

#include "base/stdmsg.h"
#include "lang/ast.h"
#include "typed/pred.h"

namespace vesk::ast {

namespace {

// Renders a syntax tree, or one part of it, as nested names with their arguments, for example
// Star(Atom(Any), Lazy). The name_of functions turn enum values into words through a shared table
// lookup that gives a question mark for a value past the table's end. Writer holds a reference to
// the output string and a brevity flag, and its methods append as they recurse from patterns into
// atoms, anchors and predicates, so the order of calls is the order of the text. The write_debug
// overloads append the full form to the caller's string, debug returns it as a new string, and
// debug_for_message returns the brief form.
template <size_t N>
std::string_view pick(const std::string_view (&names)[N], uint8_t v) {
    return v < N ? names[v] : std::string_view("?");
}

}  // namespace

// The enum value is used as the table index, so the words must stand in enumerator order: 0 gives
// Greedy, 1 gives Lazy, 2 would give a question mark. The views point at string literals and stay
// valid after the return. The same holds for the other name_of tables below.
std::string_view name_of(Greediness g) {
    static constexpr std::string_view n[] = {"Greedy", "Lazy"};
    return pick(n, static_cast<uint8_t>(g));
}
std::string_view name_of(AltMode m) {
    static constexpr std::string_view n[] = {"First", "Longest", "Committed"};
    return pick(n, static_cast<uint8_t>(m));
}
std::string_view name_of(ByteClass c) {
    // The table size is deduced from the array, so pick accepts 0 to 6 here and a new entry
    // extends the range without another edit.
    static constexpr std::string_view n[] = {"Digit", "Word", "Space", "Hex", "Alpha", "Upper", "Lower"};
    return pick(n, static_cast<uint8_t>(c));
}
std::string_view name_of(TextureClass c) {
    static constexpr std::string_view n[] = {"Prose", "Code", "Math", "Data"};
    return pick(n, static_cast<uint8_t>(c));
}
std::string_view name_of(Cmp c) {
    // Reordering the comparison enum without this table would still compile, yet print the wrong
    // operator.
    static constexpr std::string_view n[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne"};
    return pick(n, static_cast<uint8_t>(c));
}
std::string_view name_of(Grain g) {
    static constexpr std::string_view n[] = {"Byte", "Token", "Super"};
    return pick(n, static_cast<uint8_t>(g));
}
std::string_view name_of(GravityReading r) {
    static constexpr std::string_view n[] = {"Strain", "Bound"};
    return pick(n, static_cast<uint8_t>(r));
}
std::string_view name_of(TimeOrder o) {
    static constexpr std::string_view n[] = {"Asc", "Desc"};
    return pick(n, static_cast<uint8_t>(o));
}

namespace {

// One writer for both forms; `brief_inputs` shortens a join anchor's second input.
struct Writer {
    // A reference to the caller's string, which must outlive the Writer. Text already in it is
    // kept.
    std::string& out;
    // Must stay the second member: Writer{out} leaves it false for the full form, and Writer{out,
    // true} sets it by position.
    bool brief_inputs = false;

    void text(std::string_view s) { out += stdmsg::debug_quote(s); }
    // For unsigned values only. A negative number passed here would wrap, -1 becoming
    // 18446744073709551615, which is why signed fields go through snum.
    void num(uint64_t v) { out += std::to_string(v); }
    void snum(int64_t v) { out += std::to_string(v); }
    // Appending the bool itself would convert it to a char and add a control byte instead of a
    // word.
    void boolean(bool b) { out += b ? "true" : "false"; }
    void sep() { out += ", "; }
    // Keeps an absent value apart from zero: no value prints None, and 0 prints Some(0).
    void opt(const std::optional<uint64_t>& v) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        num(*v);
        out += ')';
    }

    void kind(const token::TokenKind& k) { out += token::debug(k); }

    void pattern(const Pattern& p);
    void atom(const Atom& a);
    void atoms(const std::vector<Atom>& list);
    void token_class(const TokenClass& c);
    void edit_atom(const EditAtom& e);
    void anchor(const AnchorKind& a);
    void look(const Look& l);
    void other(const OtherInput& o);
    void spectral(const SpectralPred& p);
    void mag(const MagPred& p);
    void delta(const Delta& d);
    void scope(const Scope& s);
    void signed_dur(const Signed& s);
    void real(const Real& r);
    void level(const Level& l);
    void echo(const EchoPred& e);
    void period(const PeriodRef& p);

    // `Name(sub, greed)` for the three quantifiers.
    void quant(std::string_view name, const Pattern& sub, Greediness g) {
        // The greed is written even when it is Greedy, so the three quantifiers have one shape, as
        // in Opt(Atom(Any), Greedy).
        out += name;
        out += '(';
        pattern(sub);
        sep();
        out += name_of(g);
        out += ')';
    }
    void items(const std::vector<Pattern>& list) {
        out += '[';
        // The separator goes before each item but the first, so an empty list prints as [] and one
        // item has no stray comma.
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) sep();
            pattern(list[i]);
        }
        out += ']';
    }
};

// The chain has no final else, so a node type without a branch compiles and adds no text. As a
// child it would leave a gap, such as Atomic() with nothing inside.
void Writer::pattern(const Pattern& p) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty>) {
                out += "Empty";
            } else if constexpr (std::is_same_v<N, Pattern::Atom>) {
                out += "Atom(";
                atom(n.atom);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Bind>) {
                out += "Bind(";
                text(n.name);
                sep();
                // The list flag is printed as stored in the node, not worked out from whether the
                // Bind sits under a repetition.
                boolean(n.list);
                sep();
                pattern(*n.sub);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Balanced>) {
                out += "Balanced(";
                // The bracket is optional, and a Balanced node without one prints None in its
                // place, so the child is the second argument either way.
                if (n.bracket) {
                    out += "Some(";
                    out += token::bracket_name(*n.bracket);
                    out += ')';
                } else {
                    out += "None";
                }
                sep();
                pattern(*n.sub);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Guard>) {
                out += "Guard(";
                text(n.literal);
                sep();
                boolean(n.negated);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                out += "Assert(";
                pattern(*n.sub);
                sep();
                boolean(n.negated);
                sep();
                // What the assertion looks at comes last, after the child and the negation flag,
                // and has its own format in look.
                look(n.look);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                out += "Anchor(";
                anchor(n.kind);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Field>) {
                out += "Field(";
                num(n.number);
                sep();
                pattern(*n.sub);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                out += "Concat(";
                items(n.items);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                out += "Alt(";
                items(n.items);
                sep();
                // The mode follows the closing bracket of the items, as in Alt([Atom(Any), Empty],
                // Longest).
                out += name_of(n.mode);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Star>) {
                quant("Star", *n.sub, n.greed);
            } else if constexpr (std::is_same_v<N, Pattern::Plus>) {
                quant("Plus", *n.sub, n.greed);
            } else if constexpr (std::is_same_v<N, Pattern::Opt>) {
                quant("Opt", *n.sub, n.greed);
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                out += "Repeat(";
                pattern(*n.sub);
                sep();
                // Prints the stored bounds rather than effective_max. A minimum of 2 with no top
                // over an Any atom reads Repeat(Atom(Any), 2, None, Greedy).
                num(n.min);
                sep();
                opt(n.max);
                sep();
                out += name_of(n.greed);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Atomic>) {
                out += "Atomic(";
                pattern(*n.sub);
                out += ')';
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                out += "Within([";
                // Members are EditAtom values, which items cannot take, so the same separator loop
                // is written out here.
                for (size_t i = 0; i < n.members.size(); ++i) {
                    if (i) sep();
                    edit_atom(n.members[i]);
                }
                out += "], ";
                num(n.edits);
                out += ')';
            }
        },
        p.node);
}

void Writer::atoms(const std::vector<Atom>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) sep();
        atom(list[i]);
    }
    out += ']';
}

// Writes the atom without the Atom( ) wrapper, which belongs to the pattern node. The same
// any-token atom reads Atom(Any) inside a pattern and Any when written alone.
void Writer::atom(const Atom& a) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Atom::Kind>) {
                out += "Kind(";
                kind(n.kind);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Any>) {
                out += "Any";
            } else if constexpr (std::is_same_v<N, Atom::Literal>) {
                out += "Literal(";
                text(n.text);
                sep();
                // The group is appended to the same string by the orbit writer, so it must be
                // called between the separator and the closing parenthesis.
                orbit::write_debug(out, n.group);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::RegisterEq>) {
                out += "RegisterEq(";
                text(n.name);
                sep();
                orbit::write_debug(out, n.group);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::RegisterRelated>) {
                out += "RegisterRelated(";
                text(n.name);
                sep();
                typed::write_debug(out, n.relation);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::LiteralWithin>) {
                out += "LiteralWithin(";
                text(n.text);
                sep();
                num(n.edits);
                sep();
                orbit::write_debug(out, n.group);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::RegisterWithin>) {
                out += "RegisterWithin(";
                text(n.name);
                sep();
                num(n.edits);
                sep();
                orbit::write_debug(out, n.group);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::RegisterKin>) {
                out += "RegisterKin(";
                text(n.name);
                sep();
                out += name_of(n.grain);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Byte>) {
                out += "Byte(";
                out += name_of(n.cls);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::BytePattern>) {
                out += "BytePattern(";
                // The byte pattern returns its debug text as a value to append, where groups and
                // relations write into the string directly.
                out += n.pat.debug();
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Spectral>) {
                out += "Spectral(";
                spectral(n.pred);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Magnitude>) {
                out += "Magnitude(";
                mag(n.pred);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Class>) {
                out += "Class(";
                // Closes a recursion: a class lists atoms, and one of those may again be a Class,
                // so nested classes print in full.
                token_class(*n.cls);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::KindMag>) {
                out += "KindMag(";
                kind(n.kind);
                sep();
                mag(n.pred);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::KindPred>) {
                out += "KindPred(";
                kind(n.kind);
                sep();
                typed::write_debug(out, n.pred);
                out += ')';
            } else if constexpr (std::is_same_v<N, Atom::Since>) {
                out += "Since(";
                out += name_of(n.cmp);
                sep();
                // The shift carries its own sign, so it goes through signed_dur and prints as a
                // small record rather than a bare number.
                signed_dur(n.shift);
                sep();
                text(n.name);
                out += ')';
            }
        },
        a.node);
}

void Writer::token_class(const TokenClass& c) {
    // The fields are labelled because the three lists look alike, and empty ones are still
    // written: TokenClass { any: [Any], all: [], none: [], negated: false }.
    out += "TokenClass { any: ";
    atoms(c.any);
    out += ", all: ";
    atoms(c.all);
    out += ", none: ";
    atoms(c.none);
    out += ", negated: ";
    boolean(c.negated);
    out += " }";
}

void Writer::edit_atom(const EditAtom& e) {
    out += "EditAtom { atom: ";
    atom(e.atom);
    out += ", bind: ";
    if (e.bind) {
        // The binding is a pair of name and flag, hence the doubled parentheses: the inner ones
        // enclose the pair, the outer ones belong to Some.
        out += "Some((";
        text(e.bind->first);
        sep();
        boolean(e.bind->second);
        out += "))";
    } else {
        out += "None";
    }
    out += " }";
}

// As in pattern, an anchor type without a branch compiles and adds nothing, which would show as
// Anchor() in the text of a tree.
void Writer::anchor(const AnchorKind& a) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            using K = AnchorKind;
            if constexpr (std::is_same_v<N, K::Seam>) {
                out += "Seam(";
                out += name_of(n.grain);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Gravity>) {
                out += "Gravity(";
                out += name_of(n.reading);
                sep();
                out += name_of(n.grain);
                sep();
                out += name_of(n.cmp);
                sep();
                // The level nests two deep, so the last argument reads like Bits(Real(7)) when the
                // stored bits are 7.
                level(n.level);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Kin>) {
                out += "Kin(";
                out += name_of(n.grain);
                sep();
                text(n.example);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Nested>) {
                out += "Nested(";
                num(n.least);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Ambiguous>) {
                out += "Ambiguous(";
                out += name_of(n.grain);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Novel>) {
                out += "Novel";
            } else if constexpr (std::is_same_v<N, K::Echoed>) {
                out += "Echoed";
            } else if constexpr (std::is_same_v<N, K::Echo>) {
                out += "Echo(";
                // The predicate is written with its own name and parentheses, so a count test
                // opens as Echo(Count(Ge, 3), with the group after it.
                echo(n.pred);
                sep();
                orbit::write_debug(out, n.group);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Order>) {
                out += "Order(";
                out += name_of(n.order);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Rare>) {
                out += "Rare(";
                templates::write_debug(out, n.rarity);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::Joined>) {
                out += "Joined { other: ";
                // A present input is written directly as its OtherInput record, without the Some(
                // ) that opt puts around a number. An absent one prints None.
                if (n.other) {
                    other(*n.other);
                } else {
                    out += "None";
                }
                out += ", recurs: ";
                boolean(n.recurs);
                out += ", group: ";
                orbit::write_debug(out, n.group);
                out += " }";
            } else if constexpr (std::is_same_v<N, K::LineStart>) {
                out += "LineStart";
            } else if constexpr (std::is_same_v<N, K::LineEnd>) {
                out += "LineEnd";
            } else if constexpr (std::is_same_v<N, K::SuperStart>) {
                out += "SuperStart";
            } else if constexpr (std::is_same_v<N, K::SuperRole>) {
                out += "SuperRole(";
                out += supertoken::name_of(n.role);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::ResetStart>) {
                out += "ResetStart";
            } else if constexpr (std::is_same_v<N, K::Resume>) {
                out += "Resume";
            } else if constexpr (std::is_same_v<N, K::InputStart>) {
                out += "InputStart";
            } else if constexpr (std::is_same_v<N, K::InputEnd>) {
                out += "InputEnd";
            } else if constexpr (std::is_same_v<N, K::Phase>) {
                out += "Phase(";
                num(n.column);
                out += ')';
            } else if constexpr (std::is_same_v<N, K::PhaseIn>) {
                out += "PhaseIn(";
                num(n.column);
                sep();
                // The period is a record of its own, either a length or a rank, so the text shows
                // which of the two the number is.
                period(n.period);
                out += ')';
            }
        },
        a.node);
}

void Writer::other(const OtherInput& o) {
    out += "OtherInput { name: ";
    text(o.name);
    // The brief form ends here with the name and the byte count. An input of 5000 bytes prints
    // length: 5000 instead of 5000 numbers and its whole token list. This branch must close the
    // brace itself, since it returns before the shared ending.
    if (brief_inputs) {
        out += ", length: ";
        num(o.bytes.size());
        out += " }";
        return;
    }
    out += ", bytes: [";
    for (size_t i = 0; i < o.bytes.size(); ++i) {
        if (i) sep();
        // The cast keeps each byte in 0 to 255 before num widens it. A signed char holding 0xFF
        // would otherwise print as 18446744073709551615.
        num(static_cast<uint8_t>(o.bytes[i]));
    }
    out += "], tokens: [";
    for (size_t i = 0; i < o.tokens.size(); ++i) {
        if (i) sep();
        const token::Token& t = o.tokens[i];
        out += "Token { kind: ";
        kind(t.kind);
        out += ", start: ";
        num(t.start);
        out += ", end: ";
        num(t.end);
        out += ", mate_plus_one: ";
        // Printed as stored, with the one still added, so a reader has to subtract it to get the
        // mate.
        num(t.mate_plus_one);
        out += " }";
    }
    out += "] }";
}

// The last branch uses std::get, which throws std::bad_variant_access for any alternative but
// InGroup. A new kind of look therefore needs its own branch before it.
void Writer::look(const Look& l) {
    if (std::holds_alternative<Look::Ahead>(l.look)) {
        out += "Ahead";
    } else if (std::holds_alternative<Look::Behind>(l.look)) {
        out += "Behind";
    } else if (const auto* w = std::get_if<Look::Within>(&l.look)) {
        out += "Within { window: ";
        num(w->window);
        out += ", at_least: ";
        num(w->at_least);
        // The lower bound is a plain number and the upper one optional: a window of 8 with at
        // least 1 and no top reads Within { window: 8, at_least: 1, at_most: None }.
        out += ", at_most: ";
        opt(w->at_most);
        out += " }";
    } else {
        const auto& g = std::get<Look::InGroup>(l.look);
        out += "InGroup { at_least: ";
        num(g.at_least);
        out += ", at_most: ";
        opt(g.at_most);
        out += " }";
    }
}

void Writer::spectral(const SpectralPred& p) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, SpectralPred::EntropyGe>) {
                // The threshold goes to std::to_string in its own type, without the conversion to
                // uint64_t that num would make.
                out += "EntropyGe(" + std::to_string(n.threshold) + ")";
            } else if constexpr (std::is_same_v<N, SpectralPred::EntropyLe>) {
                out += "EntropyLe(" + std::to_string(n.threshold) + ")";
            } else if constexpr (std::is_same_v<N, SpectralPred::PeriodEq>) {
                out += "PeriodEq(" + std::to_string(n.period) + ")";
            } else if constexpr (std::is_same_v<N, SpectralPred::PeriodAny>) {
                out += "PeriodAny";
            } else if constexpr (std::is_same_v<N, SpectralPred::Texture>) {
                out += "Texture(";
                out += name_of(n.cls);
                out += ')';
            } else {
                // Any alternative not named above lands here, so a new predicate would be printed
                // as Onset until it gets a branch.
                out += "Onset";
            }
        },
        p.pred);
}

void Writer::mag(const MagPred& p) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, MagPred::Ge>) {
                out += "Ge(";
                // Magnitude thresholds are signed, so a threshold of -3 prints Ge(-3).
                snum(n.threshold);
                out += ')';
            } else if constexpr (std::is_same_v<N, MagPred::Le>) {
                out += "Le(";
                snum(n.threshold);
                out += ')';
            } else {
                // Above and Below have the same fields and share this code, with the name chosen
                // by type. Every type other than Ge, Le and Above gets the name Below here.
                out += std::is_same_v<N, MagPred::Above> ? "Above(" : "Below(";
                scope(n.scope);
                sep();
                delta(n.delta);
                out += ')';
            }
        },
        p.pred);
}

void Writer::delta(const Delta& d) {
    // Both steps are signed and share the closing parenthesis after the branches, so minus two
    // orders reads Orders(-2). The else branch throws if the variant holds anything but Sigmas.
    if (const auto* o = std::get_if<Delta::Orders>(&d.step)) {
        out += "Orders(";
        snum(o->steps);
    } else {
        out += "Sigmas(";
        snum(std::get<Delta::Sigmas>(d.step).steps);
    }
    out += ')';
}

void Writer::scope(const Scope& s) {
    // Indexed by the position of the alternative in the variant, so the names must follow its
    // declaration order, with Key after these five. A new scope without a payload needs its entry
    // here at the same time.
    static constexpr std::string_view names[] = {"Window", "Phase", "Regime", "Echo", "Enclosing"};
    // Key is handled before the table is used, because it carries a name to print and has no entry
    // there.
    if (const auto* k = std::get_if<Scope::Key>(&s.scope)) {
        out += "Key(";
        text(k->name);
        out += ')';
    } else {
        out += names[s.scope.index()];
    }
}

// The sign is a separate flag and is printed as one, so a negative duration shows negative: true
// beside its nanos rather than a minus sign.
void Writer::signed_dur(const Signed& s) {
    out += "Signed { nanos: ";
    out += s.nanos.debug();
    out += ", negative: ";
    boolean(s.negative);
    out += " }";
}

// Writes the stored bits as an unsigned integer, not as a decimal fraction. Two values print alike
// only if their bits are equal.
void Writer::real(const Real& r) {
    out += "Real(";
    num(r.bits);
    out += ')';
}

// The wrapper name is the only thing that tells the two readings apart, as both hold a Real and
// print the same number for the same bits.
void Writer::level(const Level& l) {
    if (const auto* p = std::get_if<Level::Percentile>(&l.level)) {
        out += "Percentile(";
        real(p->value);
    } else {
        out += "Bits(";
        real(std::get<Level::Bits>(l.level).value);
    }
    out += ')';
}

void Writer::echo(const EchoPred& e) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, EchoPred::Count>) {
                out += "Count(";
                out += name_of(n.cmp);
                sep();
                num(n.count);
                out += ')';
            } else if constexpr (std::is_same_v<N, EchoPred::Nth>) {
                out += "Nth(";
                out += name_of(n.cmp);
                sep();
                // The occurrence is signed and goes through snum, while the count and the period
                // are written as unsigned.
                snum(n.occurrence);
                out += ')';
            } else if constexpr (std::is_same_v<N, EchoPred::Period>) {
                out += "Period";
            } else {
                // The final else stands for PeriodAt and reads its cmp and period, so a new
                // alternative lacking those fields fails to compile here.
                out += "PeriodAt(";
                out += name_of(n.cmp);
                sep();
                num(n.period);
                out += ')';
            }
        },
        e.pred);
}

// A length of 12 tokens reads Length(12), a rank of 1 reads Rank(1). Any third alternative would
// make the std::get below throw.
void Writer::period(const PeriodRef& p) {
    if (const auto* l = std::get_if<PeriodRef::Length>(&p.ref)) {
        out += "Length(";
        num(l->tokens);
    } else {
        out += "Rank(";
        num(std::get<PeriodRef::Rank>(p.ref).rank);
    }
    out += ')';
}

}  // namespace

// Each overload makes a temporary Writer for one call and starts at the method for its own part.
// The brevity flag stays false, so joined inputs are written in full.
void write_debug(std::string& out, const Pattern& p) { Writer{out}.pattern(p); }
void write_debug(std::string& out, const Atom& a) { Writer{out}.atom(a); }
void write_debug(std::string& out, const AnchorKind& a) { Writer{out}.anchor(a); }
void write_debug(std::string& out, const TokenClass& c) { Writer{out}.token_class(c); }
void write_debug(std::string& out, const EditAtom& e) { Writer{out}.edit_atom(e); }
void write_debug(std::string& out, const Look& l) { Writer{out}.look(l); }
void write_debug(std::string& out, const OtherInput& o) { Writer{out}.other(o); }
void write_debug(std::string& out, const SpectralPred& p) { Writer{out}.spectral(p); }
void write_debug(std::string& out, const MagPred& p) { Writer{out}.mag(p); }
void write_debug(std::string& out, const Delta& d) { Writer{out}.delta(d); }
void write_debug(std::string& out, const Scope& s) { Writer{out}.scope(s); }
void write_debug(std::string& out, const Signed& s) { Writer{out}.signed_dur(s); }
void write_debug(std::string& out, const Real& r) { Writer{out}.real(r); }
void write_debug(std::string& out, const Level& l) { Writer{out}.level(l); }
void write_debug(std::string& out, const EchoPred& e) { Writer{out}.echo(e); }
void write_debug(std::string& out, const PeriodRef& p) { Writer{out}.period(p); }

// Starts from an empty string, so the result holds only this tree, whereas write_debug adds to
// what the caller already has.
std::string debug(const Pattern& p) {
    std::string out;
    write_debug(out, p);
    return out;
}
std::string debug(const Atom& a) {
    std::string out;
    write_debug(out, a);
    return out;
}
std::string debug(const AnchorKind& a) {
    std::string out;
    write_debug(out, a);
    return out;
}
std::string debug(const Look& l) {
    std::string out;
    write_debug(out, l);
    return out;
}

// The flag lives in the Writer that does the whole recursion, so it also reaches a join anchor
// deep inside assertions or quantifiers. The rest of the text is the same as debug gives.
std::string debug_for_message(const Pattern& p) {
    std::string out;
    Writer{out, true}.pattern(p);
    return out;
}
// No atom leads to a join anchor, so the flag changes nothing here and the text equals that of
// debug for the same atom.
std::string debug_for_message(const Atom& a) {
    std::string out;
    Writer{out, true}.atom(a);
    return out;
}

}  // namespace vesk::ast
