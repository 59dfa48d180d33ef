// Slots written out as pattern text, the anchored form, and the messages of inference errors.
#include <fmt/format.h>

#include "base/stdmsg.h"
#include "fields/templates_quote.h"
#include "infer/infer.h"

namespace vesk::infer {

std::optional<std::string> atom_of(token::TokenKind kind) {
    using token::KindTag;
    auto letter = [](char c) { return std::string{'\\', c}; };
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

std::string Slot::spelled() const {
    std::string body = body_of(*this);
    if (min == 1 && max == 1) return body;
    if (min == 0 && max == 1) return body + "?";
    if (min == max) return fmt::format("{}{{{}}}", body, min);
    return fmt::format("{}{{{},{}}}", body, min, max);
}

std::string spell(std::span<const Slot> slots) {
    std::string out;
    for (const Slot& s : slots) {
        if (!out.empty()) out.push_back(' ');
        out += s.spelled();
    }
    return out;
}

std::string anchored_source(std::span<const Slot> slots) {
    if (slots.empty()) return "^ $";
    std::string head = spell(slots.first(slots.size() - 1));
    Slot last = slots.back();
    // `$` tests the token it stands before, so it must precede exactly the last token: a slot
    // counted more than once hands its last occurrence to the anchor.
    if (last.min >= 1 && last.max > 1) {
        Slot rest = last;
        rest.min -= 1;
        rest.max -= 1;
        last.min = last.max = 1;
        if (!head.empty()) head.push_back(' ');
        head += rest.spelled();
    }
    return head.empty() ? "^ $ " + last.spelled() : fmt::format("^ {} $ {}", head, last.spelled());
}

std::string InferError::message() const {
    using stdmsg::debug_quote;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TooFew>) return fmt::format("TooFew({})", e.given);
            else if constexpr (std::is_same_v<E, Empty>) return fmt::format("Empty({})", e.example);
            else if constexpr (std::is_same_v<E, Unparsed>)
                return fmt::format("Unparsed {{ pattern: {}, msg: {} }}", debug_quote(e.pattern), debug_quote(e.msg));
            else if constexpr (std::is_same_v<E, Unverified>)
                return fmt::format("Unverified {{ example: {}, pattern: {} }}", e.example, debug_quote(e.pattern));
            else return fmt::format("Matched {{ counter: {}, pattern: {} }}", e.counter, debug_quote(e.pattern));
        },
        kind);
}

}  // namespace vesk::infer
