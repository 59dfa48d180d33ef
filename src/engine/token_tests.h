// The token tests both engines share, so that a literal, fuzzy literal or byte-class atom means
// the same on every road.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lang/ast.h"
#include "lang/word_list.h"
#include "typed/orbit.h"

namespace vesk::engine {

// The texts are equal under the group: byte for byte under Identity, else by canonical forms.
bool register_eq_matches(std::string_view a, std::string_view b, const orbit::OrbitGroup& group);

// The edit distance between the texts under the group is at most `edits`.
bool within_edits(std::string_view a, std::string_view b, uint8_t edits, const orbit::OrbitGroup& group);

// The branches of a word list whose literal the token text equals under the list's group, in
// ascending order: what `register_eq_matches` says of each branch in turn, found with one lookup.
std::span<const uint32_t> word_list_accepts(const ast::WordList& list, std::string_view text);

// Every byte of a non-empty text is in the class.
bool byte_class_matches(ast::ByteClass cls, std::string_view text);

}  // namespace vesk::engine
