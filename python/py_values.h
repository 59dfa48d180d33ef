// Typed values as Python objects: what `Match.value` answers for a register's text. Whole numbers
// that fit 64 bits are ints, other numbers decimal.Decimal (so no digit is lost to a float),
// addresses ints, timestamps timezone-aware datetimes in UTC, versions and quantities tuples.
#pragma once

#include "binding.h"
#include "token/token.h"
#include "values/decimal.h"

namespace vesk_py {

// The shift of a duration unit: "ns" 0, "ms" -6, "s" -9; anything else raises ValueError
// "unit takes 'ns', 'ms' or 's', not {}" with the unit quoted.
std::optional<int32_t> unit_shift(std::string_view unit);

// An int when the decimal is whole and fits a signed 64-bit integer, else decimal.Decimal of its
// text (the decimal module is imported then).
PyObject* decimal_object(const vesk::typed::Decimal& d);

// The value of `text` read as a token of `kind`, converted for Python; None when the kind has no
// single typed value or the text does not read as one. `shift` moves durations only. Timestamps
// read the clock override and zone offset now, at the call.
PyObject* value_object(const vesk::token::TokenKind& kind, std::string_view text, int32_t shift);

}  // namespace vesk_py
