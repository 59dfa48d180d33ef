// Keys of token texts under relations: the text form of a field value that two related tokens
// share (the same subnet, the same e-mail domain, the same calendar day...).
#pragma once

#include <string>

#include "typed/pred.h"
#include "typed/relation.h"

namespace vesk::typed {

// A field value written as key text; `lower` lower-cases the ASCII letters of a text value.
std::string read_key(const TypedValue& value, bool lower);

}  // namespace vesk::typed
