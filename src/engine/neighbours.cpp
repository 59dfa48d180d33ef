#include "engine/neighbours.h"

#include "base/ascii.h"
#include "engine/edit.h"
#include "typed/eval.h"

namespace vesk::engine {

using ascii::all_ascii;
using ascii::to_lower;

bool equal_under_group(std::string_view a, std::string_view b, const orbit::OrbitGroup& group) {
    // Two ASCII texts lower-case byte by byte, so the case group compares them without making
    // either canonical form: word lists under it are tested against every token near a cue. A
    // non-ASCII text may lower-case into ASCII (the Kelvin sign) and takes the full mapping.
    if (group.tag == orbit::OrbitGroup::Tag::Case && all_ascii(a) && all_ascii(b)) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (to_lower(a[i]) != to_lower(b[i])) return false;
        return true;
    }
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
