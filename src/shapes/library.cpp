// Building the library's shape set from its table, once per process, and the lookups over it.
#include <fmt/format.h>

#include <algorithm>

#include "base/panic.h"
#include "lang/ast.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "shapes/library.h"

namespace vesk::library {

namespace {

// `build` numbers shapes and unit kinds upward from here, and `shapes_for` treats smaller ids as
// not the library's. An id is one byte, so 128 to 255 gives room for 128 of them.
constexpr uint8_t kFirstId = 128;

// Two words km and mi become `"km" | "mi"`. The words go between the quotes as they are, with no
// escaping.
std::string quoted_alternatives(std::span<const std::string_view> words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += " | ";
        out += '"';
        out += words[i];
        out += '"';
    }
    return out;
}

// The table is part of the program, so a row that does not parse or has no greatest length ends
// the process instead of returning an error.
void add_shape(custom::ShapeSet& set, const Entry& row, uint8_t id) {
    auto parsed = bytepat::parse(row.text);
    if (!parsed) fatal(fmt::format("library shape {} parses: {}", row.name, parsed.error()));
    // Read before the parsed pattern is moved into the shape below.
    const std::optional<size_t> bound = parsed.value().max_len();
    if (!bound) fatal(fmt::format("library shape {} is bounded", row.name));
    custom::TokenShape shape;
    shape.name = std::string(row.name);
    shape.pattern = std::make_shared<const bytepat::BytePat>(std::move(parsed).value());
    shape.max_len = *bound;
    shape.check = row.check;
    shape.after = false;
    shape.id = id;
    custom::fill_search_facts(shape);
    set.shapes.push_back(std::move(shape));
}

// Builds the text of a let line and passes it to the same `declare_let` that reads users' files.
void add_let(custom::ShapeSet& set, const Entry& row, std::string_view pattern) {
    auto declared = set.declare_let(fmt::format("{} = {}", row.name, pattern));
    if (!declared) {
        fatal(fmt::format("library entry {} declares: {}", row.name, declared.error().display()));
    }
}

// Writes the kind as pattern text and parses it. With the words km and mi and the cue num the text
// is `\N ("km" | "mi") (~<(\{num} .{0,33}) | ~>32(\{num}))`. It is parsed against the set built so
// far, so what it names has to come from earlier rows.
void add_unit_kind(custom::ShapeSet& set, const Entry& row, uint8_t id) {
    std::string text = "\\N (";
    text += quoted_alternatives(row.words);
    text += ") (~<(\\{";
    text += row.cue;
    text += "} .{0,";
    text += std::to_string(33);
    text += "}) | ~>";
    text += std::to_string(32);
    text += "(\\{";
    text += row.cue;
    text += "}))";
    auto tree = parser::parse_full(text, set);
    if (!tree) {
        fatal(fmt::format("library kind {} parses: {} at byte {}", row.name, tree.error().msg, tree.error().pos));
    }
    std::vector<std::string> units(row.words.begin(), row.words.end());
    set.kinds.push_back(custom::PatternKind{std::string(row.name),
                                            std::make_shared<const ast::Pattern>(std::move(tree).value()),
                                            std::move(units), id, nullptr});
}

// Goes through the table in order, so a row can use those above it. Shapes and unit kinds take an
// id and lets do not: a shape, a let and a unit kind get 128, none and 129. A new shape row
// therefore shifts the ids of those after it.
custom::ShapeSet build() {
    custom::ShapeSet set;
    set.library = true;
    uint8_t next = kFirstId;
    for (const Entry& row : table()) {
        switch (row.form) {
            case Form::Shape:
                add_shape(set, row, next++);
                break;
            case Form::Let:
                add_let(set, row, row.text);
                break;
            case Form::WordList: {
                std::string alts = quoted_alternatives(row.words);
                add_let(set, row, row.any_case ? fmt::format("(?orbit:case {})", alts) : alts);
                break;
            }
            case Form::UnitKind:
                add_unit_kind(set, row, next++);
                break;
        }
    }
    return set;
}

}  // namespace

const custom::ShapeSet& standard() {
    // A local static is built on the first call, once even when threads call together, and the
    // reference stays good until the process ends.
    static const custom::ShapeSet set = build();
    return set;
}

const Entry* entry(std::string_view name) {
    for (const Entry& row : table())
        if (row.name == name) return &row;
    return nullptr;
}

// The pointer belongs to the standard set, so the caller must not delete it. It is null when no
// let has that name.
const ast::Pattern* let_of(std::string_view name) {
    const auto* slot = standard().let_of(name);
    return slot != nullptr ? slot->get() : nullptr;
}

std::optional<uint8_t> id_of(std::string_view name) { return standard().id_of(name); }

// Gives a set with just the library shapes the pattern uses, or nothing when it uses none. Ids 5
// and 130 leave 130, as those below `kFirstId` are dropped first.
std::optional<custom::ShapeSet> shapes_for(const ast::Pattern& pattern) {
    std::vector<uint8_t> ids;
    pattern.custom_kinds(ids);
    std::erase_if(ids, [](uint8_t id) { return id < kFirstId; });
    if (ids.empty()) return std::nullopt;
    return custom::ShapeSet{}.with_library_shapes(ids);
}

}  // namespace vesk::library
