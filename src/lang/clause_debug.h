// Debug text of kind predicates, clauses and clause values:
// `TypedPred { kind: Number, clauses: [Clause { field: Value, key: "", op: Gt, value: Num(...) }] }`.
// Written beside the trees, since a `match` clause's value holds a sub-pattern.
#pragma once

#include <string>

#include "typed/pred.h"

namespace vesk::typed {

void write_debug(std::string& out, const TypedPred& p);
void write_debug(std::string& out, const Clause& c);
void write_debug(std::string& out, const Value& v);
void write_debug(std::string& out, const SubRef& s);
std::string debug(const TypedPred& p);
std::string debug(const Value& v);

}  // namespace vesk::typed
