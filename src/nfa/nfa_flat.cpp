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

// The text of a literal whose token is that text exactly; null for any other atom.
const std::string* exact_literal(const ast::Atom& atom) {
    const auto* l = atom.as<ast::Atom::Literal>();
    if (l == nullptr || l->group.tag != orbit::OrbitGroup::Tag::Identity || l->text.empty()) return nullptr;
    return &l->text;
}

}  // namespace

namespace {

// The line check an instruction is, at significant token `at`; none for any other instruction.
std::optional<LineCheck> line_check_at(const Inst& inst, size_t at) {
    const auto* a = std::get_if<Inst::Assert>(&inst.v);
    if (a == nullptr) return std::nullopt;
    const bool line_end = a->kind.is<ast::AnchorKind::LineEnd>();
    if (!line_end && !a->kind.is<ast::AnchorKind::LineStart>()) return std::nullopt;
    return LineCheck{at, line_end, a->negated};
}

// The flat shape of the program, taking the line checks between its atoms into `checks` when it
// is given, else refusing them.
std::optional<FlatShape> flat_shape_taking(const Program& program, std::vector<LineCheck>* checks) {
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
        if (checks != nullptr) {
            if (const std::optional<LineCheck> check = line_check_at(insts[i], flat.steps.size())) {
                checks->push_back(*check);
                ++i;
                continue;
            }
        }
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

}  // namespace

std::optional<FlatShape> flat_shape(const Program& program) { return flat_shape_taking(program, nullptr); }

std::optional<CheckedFlatShape> checked_flat_shape(const Program& program) {
    CheckedFlatShape out;
    std::optional<FlatShape> flat = flat_shape_taking(program, &out.checks);
    if (!flat || out.checks.empty()) return std::nullopt;
    out.flat = std::move(*flat);
    return out;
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
    size_t k = 0;
    for (; k < steps.size(); ++k) {
        const Step& step = steps[k];
        while (pos < end && blank(input[pos])) ++pos;
        const uint32_t from = pos;
        if (const auto* word = step.atom.as<ast::Atom::Kind>();
            word != nullptr && word->kind == token::TokenKind::Word) {
            while (pos < end && word_byte(input[pos])) ++pos;
        } else if (const std::string* text = exact_literal(step.atom)) {
            if (text->size() > end - pos || input.substr(pos, text->size()) != *text) return std::nullopt;
            pos += static_cast<uint32_t>(text->size());
        } else {
            break;
        }
        if (pos == from) return std::nullopt;
        if (step.reg) out[1 + *step.reg] = engine::Span{from, pos};
    }
    if (k == steps.size()) {
        while (pos < end && blank(input[pos])) ++pos;
        if (pos != end) return std::nullopt;
        return out;
    }
    // A step whose token the bytes alone do not bound (a number, an address, a string): between
    // literals, each token its own text, it is what lies between them, blanks trimmed. A word
    // read before it might stop where its token does not, so only literals bound it.
    for (size_t i = 0; i < steps.size(); ++i)
        if (i != k && exact_literal(steps[i].atom) == nullptr) return std::nullopt;
    uint32_t back = end;
    for (size_t i = steps.size(); i-- > k + 1;) {
        const std::string& text = *exact_literal(steps[i].atom);
        while (back > pos && blank(input[back - 1])) --back;
        if (text.size() > back - pos || input.substr(back - text.size(), text.size()) != text) return std::nullopt;
        back -= static_cast<uint32_t>(text.size());
        if (steps[i].reg) out[1 + *steps[i].reg] = engine::Span{back, back + static_cast<uint32_t>(text.size())};
    }
    while (back > pos && blank(input[back - 1])) --back;
    // Whitespace these blanks leave out (a vertical tab, a space outside ASCII) may stand between
    // the tokens in the lex's own whitespace: next to one the bytes cannot tell.
    auto unsure = [](char c) { return c == '\v' || static_cast<unsigned char>(c) >= 0x80; };
    if (pos == back || unsure(input[pos]) || unsure(input[back - 1])) return std::nullopt;
    if (steps[k].reg) out[1 + *steps[k].reg] = engine::Span{pos, back};
    return out;
}

bool FlatShape::reads_every_match() const {
    if (steps.size() == 1) return true;
    const auto others =
        std::count_if(steps.begin(), steps.end(), [](const Step& step) { return exact_literal(step.atom) == nullptr; });
    return others <= 1;
}

}  // namespace vesk::nfa
