// The seam between the kind-predicate reader and the clause-value reader.
#include "lang/parser.h"

namespace vesk::parser {

Result<typed::Value, std::string> clause_value(const token::TokenKind&, typed::ValueKind, typed::Field, typed::Op,
                                               std::string_view, const custom::ShapeSet&) {
    return vesk::err(std::string("a clause value cannot be read yet"));
}

}  // namespace vesk::parser
