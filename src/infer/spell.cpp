// Slots written out as pattern text, the anchored form, and the messages of inference errors.
#include <fmt/format.h>

#include "fields/templates_quote.h"
#include "infer/infer.h"

namespace vesk::infer {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// tag that lacks an atom.
std::optional<std::string> atom_of(token::TokenKind kind) {
    using token::KindTag;
    auto letter = [](char c) { return std::string{'\\', c}; };
    // Doubled braces print as one each, so "uuid" comes out as \{uuid}.
    auto named = [](std::string_view name) { return fmt::format("\\{{{}}}", name); };
    switch (kind.tag) {
        case KindTag::Number: return letter('N');
        case KindTag::Word: return letter('W');
        case KindTag::Quoted: return letter('Q');
        case KindTag::Ip: return letter('I');
        case KindTag::Url: return letter('U');
        case KindTag::Email: return letter('E');
        case KindTag::Timestamp: return letter('T');
        case KindTag::Version: return letter('V');
        case KindTag::Uuid: return named("uuid");
        case KindTag::Mac: return named("mac");
        case KindTag::HexColor: return letter('H');
        case KindTag::Cidr: return letter('C');
        case KindTag::Percent: return letter('%');
        case KindTag::ByteSize: return letter('Z');
        case KindTag::Money: return letter('$');
        case KindTag::HashDigest: return letter('D');
        case KindTag::Duration: return letter('R');
        case KindTag::Path: return letter('L');
        case KindTag::Jwt: return named("jwt");
        case KindTag::CreditCard: return named("creditcard");
        case KindTag::Base64: return named("base64");
        case KindTag::Geo: return named("geo");
        case KindTag::Phone: return named("phone");
        case KindTag::Quantity: return named("quantity");
        case KindTag::Whitespace: return letter('S');
        case KindTag::Punct: return letter('P');
        case KindTag::Open:
        case KindTag::Close:
        case KindTag::Custom:
        case KindTag::Other: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The order of the tests sets the precedence: literal text, then an orbit, then kinds. The first
// two ignore the slot's kinds, so even a slot whose kind has no atom is spelled exactly when it
// has a literal or an orbit.
std::string body_of(const Slot& slot) {
    if (slot.literal) return templates::quote(*slot.literal);
    if (slot.narrowing) {
        if (const auto* o = std::get_if<Narrowing::Orbit>(&slot.narrowing->form))
            return fmt::format("(?orbit:{} {})", orbit::keyword(o->group.tag), templates::quote(o->canonical));
    }
    std::vector<std::string> atoms;
    atoms.reserve(slot.kinds.size());
    for (token::TokenKind k : slot.kinds) {
        std::optional<std::string> atom = atom_of(k);
        if (!atom) return ".";  // one kind without an atom: any token, and no range
        atoms.push_back(std::move(*atom));
    }
    // A range can be written only here, after a lone atom, as in \N{1000..1999}; two kinds give a
    // bracketed set such as [\W \N].
    if (atoms.size() == 1) {
        if (slot.narrowing) {
            if (const auto* r = std::get_if<Narrowing::Range>(&slot.narrowing->form))
                return fmt::format("{}{{{}}}", atoms[0], r->clause);
        }
        return atoms[0];
    }
    return fmt::format("[{}]", fmt::join(atoms, " "));
}

}  // namespace

// Counts 1..1 add nothing, 0..1 adds "?", 2..2 adds "{2}" and 2..3 adds "{2,3}". In slots built by
// slots_of a repeat suffix never follows a range clause: a narrowing needs the token in every
// example, and merging removes it.
std::string Slot::spelled() const {
    std::string body = body_of(*this);
    if (min == 1 && max == 1) return body;
    if (min == 0 && max == 1) return body + "?";
    if (min == max) return fmt::format("{}{{{}}}", body, min);
    return fmt::format("{}{{{},{}}}", body, min, max);
}

// The text reflects the slots as they stand at the call. choose_ranges depends on this: it sets a
// narrowing, spells the slots, tests the result and takes the narrowing off again. No slots give
// an empty string.
std::string spell(std::span<const Slot> slots) {
    std::string out;
    for (const Slot& s : slots) {
        if (!out.empty()) out.push_back(' ');
        out += s.spelled();
    }
    return out;
}

std::string anchored_source(std::span<const Slot> slots) {
    // Without this return, slots.size() - 1 would wrap and back() would read from an empty span.
    if (slots.empty()) return "^ $";
    std::string head = spell(slots.first(slots.size() - 1));
    // A copy, since the split below changes the counts while the caller's slots must keep theirs.
    Slot last = slots.back();
    // `$` tests the token it stands before, so it must precede exactly the last token: a slot
    // counted more than once hands its last occurrence to the anchor.
    if (last.min >= 1 && last.max > 1) {
        // Splits the slot into all its tokens but the last, and the last one. \W{2,3} becomes "^
        // \W{1,2} $ \W", and \W{1,3} becomes "^ \W{0,2} $ \W". The total count stays the same,
        // because one is taken from both bounds and the last slot is then fixed at one.
        Slot rest = last;
        rest.min -= 1;
        rest.max -= 1;
        last.min = last.max = 1;
        if (!head.empty()) head.push_back(' ');
        head += rest.spelled();
    }
    // With a single unsplit slot head is empty, and the separate form avoids a doubled space after
    // "^".
    return head.empty() ? "^ $ " + last.spelled() : fmt::format("^ {} $ {}", head, last.spelled());
}

// Picks the sentence by the type of the alternative held. Example and counter-example indices are
// stored from 0 and printed with 1 added; TooFew's number is a count and is printed as it is.
std::string InferError::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The chain ends in a plain else that serves TooLong and reads its fields, so a new
            // alternative needs its own branch before that one.
            if constexpr (std::is_same_v<E, TooFew>)
                return fmt::format("infer needs two or more examples to tell what stays from what varies; it was given {}",
                                   e.given);
            else if constexpr (std::is_same_v<E, Empty>)
                return fmt::format("example {} holds no token to build a pattern from", e.example + 1);
            else if constexpr (std::is_same_v<E, Unparsed>)
                return fmt::format("the inferred pattern `{}` does not parse: {}", e.pattern, e.msg);
            else if constexpr (std::is_same_v<E, Unverified>)
                return fmt::format("the inferred pattern `{}` does not match example {} whole", e.pattern, e.example + 1);
            else if constexpr (std::is_same_v<E, Matched>)
                return fmt::format("the inferred pattern `{}` still matches counter-example {}; nothing the examples "
                                   "have in common tells them apart",
                                   e.pattern, e.counter + 1);
            else
                return fmt::format("example {} has {} tokens to align with the {} columns of the examples before it, "
                                   "more than the {} token pairs infer aligns; give shorter examples, such as the "
                                   "part of each line that matters",
                                   e.example + 1, e.tokens, e.columns, MAX_ALIGNED_PAIRS);
        },
        kind);
}

}  // namespace vesk::infer
