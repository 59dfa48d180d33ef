// The three questions the engines ask of neighbouring modules, in one place: equality and edit
// distance of texts under a non-identity orbit group (their canonical forms), whether two texts
// are related under a relation, and whether a kind predicate's clauses hold for a token.
#pragma once

#include <string_view>

#include "typed/orbit.h"
#include "token/token.h"
#include "values/civil.h"
#include "typed/pred.h"
#include "typed/relation.h"

namespace vesk::engine {

// Equality of two texts under a group other than Identity (their canonical forms byte-equal).
bool equal_under_group(std::string_view a, std::string_view b, const orbit::OrbitGroup& group);

// The bounded edit test on the canonical forms of two texts under a group other than Identity.
bool within_under_group(std::string_view a, std::string_view b, uint8_t edits, const orbit::OrbitGroup& group);

// Whether a register's text and a token's text are related under the relation.
bool related_texts(const typed::Relation& relation, std::string_view a, std::string_view b);

// Whether every clause of the predicate holds for a token of `token_kind` whose text (already
// read as UTF-8 with invalid sequences replaced) is `text`, in order, stopping at the first that
// fails. The kind itself is checked by the caller. A predicate without clauses holds.
bool kind_pred_clauses_hold(const typed::TypedPred& pred, token::TokenKind token_kind, std::string_view text,
                            typed::ClockProvider& clock);

}  // namespace vesk::engine
