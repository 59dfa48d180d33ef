/*
 * Tests of a token's text against a pattern: equality with another text, closeness within a number
 * of edits, lookup in a word list, and membership of a byte class. The first three take an orbit
 * group that says which spellings count as equal; under the identity group they work on the raw
 * bytes, otherwise they go through the group's own comparison or canonical form. Nothing here
 * keeps state between calls.
 */
#include "engine/token_tests.h"

#include "base/ascii.h"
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

std::span<const uint32_t> word_list_accepts(const ast::WordList& list, std::string_view text) {
    using Tag = orbit::OrbitGroup::Tag;
    if (list.group.tag == Tag::Identity) return list.branches_of(text);
    if (list.group.tag == Tag::Case && ascii::all_ascii(text)) {
        // An ASCII text's canonical form under the case group is its ASCII lower case, so it is
        // folded here without allocating; a longer text than every key equals none of them.
        if (text.size() > list.max_key) return {};
        // Texts of up to 64 bytes fold on the stack and one of 65 goes to the string; both buffers
        // outlive the inner block because the lookup reads through `out`.
        char small[64];
        std::string large;
        char* out = small;
        if (text.size() > sizeof small) {
            large.resize(text.size());
            out = large.data();
        }
        for (size_t i = 0; i < text.size(); ++i) out[i] = ascii::to_lower(text[i]);
        return list.branches_of(std::string_view(out, text.size()));
    }
    // Also reached under the case group when the text holds a non-ASCII byte, which byte-wise
    // lowering could not fold.
    return list.branches_of(orbit::canonical(text, list.group));
}

namespace {

// Bytes from 128 up belong to no class, so an accented UTF-8 letter is not Alpha.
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
    // Without this, an empty text would pass the loop unchecked and match every class.
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!in_class(cls, c)) return false;
    }
    return true;
}

}  // namespace vesk::engine
