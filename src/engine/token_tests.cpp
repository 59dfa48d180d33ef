#include "engine/token_tests.h"

#include "engine/edit.h"
#include "engine/neighbours.h"

namespace vesk::engine {

bool register_eq_matches(std::string_view a, std::string_view b, const orbit::OrbitGroup& group) {
    if (group.tag == orbit::OrbitGroup::Tag::Identity) return a == b;
    return equal_under_group(a, b, group);
}

bool within_edits(std::string_view a, std::string_view b, uint8_t edits, const orbit::OrbitGroup& group) {
    if (group.tag == orbit::OrbitGroup::Tag::Identity) return edit::within(a, b, edits);
    return within_under_group(a, b, edits, group);
}

namespace {

bool in_class(ast::ByteClass cls, unsigned char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    switch (cls) {
        case ast::ByteClass::Digit: return digit;
        case ast::ByteClass::Word: return digit || upper || lower || c == '_';
        // Vertical tab (11) is not a space here.
        case ast::ByteClass::Space: return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        case ast::ByteClass::Hex: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        case ast::ByteClass::Alpha: return upper || lower;
        case ast::ByteClass::Upper: return upper;
        case ast::ByteClass::Lower: return lower;
    }
    return false;
}

}  // namespace

bool byte_class_matches(ast::ByteClass cls, std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!in_class(cls, c)) return false;
    }
    return true;
}

}  // namespace vesk::engine
