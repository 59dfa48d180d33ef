// The built-in shape library as named atoms see it. Until the library is built these answer
// none, and a library name is an unknown named atom for now.
#include "lang/parser.h"

namespace vesk::parser {

std::optional<ast::Pattern> library_let(std::string_view) { return std::nullopt; }
std::optional<uint8_t> library_id(std::string_view) { return std::nullopt; }

}  // namespace vesk::parser
