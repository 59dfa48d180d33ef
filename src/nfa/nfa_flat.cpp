#include "nfa/nfa_flat.h"

#include <algorithm>

namespace vesk::nfa {

namespace {

bool blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The place of the register whose first slot is `slot` among the sorted names.
std::optional<size_t> place_of_slot(const Program& program, size_t slot) {
    for (const auto& [name, first] : program.name_slots) {
        if (first != slot) continue;
        const auto it = std::find(program.names->begin(), program.names->end(), name);
        if (it == program.names->end()) return std::nullopt;
        return static_cast<size_t>(it - program.names->begin());
    }
    return std::nullopt;
}

}  // namespace

std::optional<FlatShape> flat_shape(const Program& program) {
    if (program.reads_registers || !program.runnable()) return std::nullopt;
    const auto& insts = program.insts;
    auto save_at = [&](size_t i) -> std::optional<size_t> {
        if (i >= insts.size()) return std::nullopt;
        if (const auto* s = std::get_if<Inst::Save>(&insts[i].v)) return s->slot;
        return std::nullopt;
    };
    if (save_at(0) != std::optional<size_t>(0)) return std::nullopt;
    FlatShape flat;
    flat.registers = program.names ? program.names->size() : 0;
    size_t i = 1;
    while (i < insts.size()) {
        if (const auto* a = std::get_if<Inst::Atom>(&insts[i].v)) {
            flat.steps.push_back(FlatShape::Step{a->atom, std::nullopt});
            ++i;
            continue;
        }
        const auto slot = save_at(i);
        if (!slot) return std::nullopt;
        if (*slot == 1) {
            if (i + 2 != insts.size() || !std::holds_alternative<Inst::Match>(insts[i + 1].v)) return std::nullopt;
            if (flat.steps.empty()) return std::nullopt;
            return flat;
        }
        // A register around exactly one atom.
        if (*slot < 2 || *slot % 2 != 0 || i + 2 >= insts.size()) return std::nullopt;
        const auto* a = std::get_if<Inst::Atom>(&insts[i + 1].v);
        if (a == nullptr || save_at(i + 2) != std::optional<size_t>(*slot + 1)) return std::nullopt;
        const auto place = place_of_slot(program, *slot);
        if (!place) return std::nullopt;
        flat.steps.push_back(FlatShape::Step{a->atom, place});
        i += 3;
    }
    return std::nullopt;
}

std::optional<std::vector<engine::Span>> FlatShape::regs_from_bytes(std::string_view input, uint32_t start,
                                                                    uint32_t end) const {
    if (start > end || end > input.size()) return std::nullopt;
    std::vector<engine::Span> out(1 + registers);
    out[0] = engine::Span{start, end};
    // One atom takes one token, and a match starts and ends on its tokens: the match is that
    // token, whatever its kind, with no byte read.
    if (steps.size() == 1) {
        if (start == end) return std::nullopt;
        if (steps[0].reg) out[1 + *steps[0].reg] = engine::Span{start, end};
        return out;
    }
    uint32_t pos = start;
    for (const Step& step : steps) {
        while (pos < end && blank(input[pos])) ++pos;
        const uint32_t from = pos;
        if (const auto* k = step.atom.as<ast::Atom::Kind>(); k != nullptr && k->kind == token::TokenKind::Word) {
            while (pos < end && word_byte(input[pos])) ++pos;
        } else if (const auto* l = step.atom.as<ast::Atom::Literal>();
                   l != nullptr && l->group.tag == orbit::OrbitGroup::Tag::Identity && !l->text.empty()) {
            if (l->text.size() > end - pos || input.substr(pos, l->text.size()) != l->text) return std::nullopt;
            pos += static_cast<uint32_t>(l->text.size());
        } else {
            return std::nullopt;
        }
        if (pos == from) return std::nullopt;
        if (step.reg) out[1 + *step.reg] = engine::Span{from, pos};
    }
    while (pos < end && blank(input[pos])) ++pos;
    if (pos != end) return std::nullopt;
    return out;
}

}  // namespace vesk::nfa
