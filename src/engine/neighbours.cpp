#include "engine/neighbours.h"

#include "engine/edit.h"
#include "typed/eval.h"

namespace vesk::engine {

bool equal_under_group(std::string_view a, std::string_view b, const orbit::OrbitGroup& group) {
    return orbit::canonical(a, group) == orbit::canonical(b, group);
}

bool within_under_group(std::string_view a, std::string_view b, uint8_t edits, const orbit::OrbitGroup& group) {
    return edit::within(orbit::canonical(a, group), orbit::canonical(b, group), edits);
}

bool related_texts(const typed::Relation& relation, std::string_view a, std::string_view b) {
    return relation.related(a, b);
}

bool kind_pred_clauses_hold(const typed::TypedPred& pred, token::TokenKind token_kind, std::string_view text,
                            typed::ClockProvider& clock) {
    // One decode cache shared by the clauses of this test; the first clause that fails decides.
    typed::Decode decode;
    for (const typed::Clause& clause : pred.clauses) {
        if (!typed::clause_holds(pred.kind, token_kind, clause, text, clock, decode)) return false;
    }
    return true;
}

}  // namespace vesk::engine
