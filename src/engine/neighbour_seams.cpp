#include "engine/neighbour_seams.h"

#include "typed/eval.h"

namespace vesk::engine {

// Canonical forms come with the orbit module's canonical spellings; none is computed here.
bool equal_under_group(std::string_view, std::string_view, const orbit::OrbitGroup&) { return false; }

bool within_under_group(std::string_view, std::string_view, uint8_t, const orbit::OrbitGroup&) { return false; }

// Relatedness comes with the relation keys of the typed field reader.
bool related_texts(const typed::Relation&, std::string_view, std::string_view) { return false; }

bool kind_pred_clauses_hold(const typed::TypedPred& pred, token::TokenKind token_kind, std::string_view text,
                            typed::ClockProvider& clock) {
    typed::Decode decode;  // the token's decoded payloads, shared by its clauses
    for (const typed::Clause& clause : pred.clauses)
        if (!typed::clause_holds(pred.kind, token_kind, clause, text, clock, decode)) return false;
    return true;
}

}  // namespace vesk::engine
