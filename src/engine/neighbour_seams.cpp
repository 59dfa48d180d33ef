#include "engine/neighbour_seams.h"

namespace vesk::engine {

// Canonical forms come with the orbit module's canonical spellings; none is computed here.
bool equal_under_group(std::string_view, std::string_view, const orbit::OrbitGroup&) { return false; }

bool within_under_group(std::string_view, std::string_view, uint8_t, const orbit::OrbitGroup&) { return false; }

// Relatedness comes with the relation keys of the typed field reader.
bool related_texts(const typed::Relation&, std::string_view, std::string_view) { return false; }

// Clause evaluation comes with `typed::clause_holds`.
bool kind_pred_clauses_hold(const typed::TypedPred& pred, token::TokenKind, std::string_view,
                            typed::ClockProvider&) {
    return pred.clauses.empty();
}

}  // namespace vesk::engine
