// The built-in library: its rows, ids, built set, lookups, and the names `\{name}` finds in it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "lang/ast.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "shapes/library.h"

namespace test_library {

using namespace vesk;
using custom::ShapeSet;

namespace {

// A let or kind the build could not make yet because the parser refuses a construct its text
// uses (or it names such a row); the parse of its text tells.
std::string word_list_text(const library::Entry& row) {
    // Joins the words as quoted alternatives: GET and HEAD become "GET" | "HEAD". Words go in
    // unescaped, so one holding a quote or a backslash would change the pattern's meaning.
    std::string alts;
    for (size_t i = 0; i < row.words.size(); ++i) alts += (i ? " | \"" : "\"") + std::string(row.words[i]) + "\"";
    // The case group has to wrap the whole alternation so that it covers every word, not just the
    // first.
    return row.any_case ? "(?orbit:case " + alts + ")" : alts;
}

}  // namespace

TEST(Library, TableFormsAndIds) {
    const auto rows = library::table();
    ASSERT_EQ(rows.size(), 75u);
    size_t counts[4] = {};
    std::set<std::string_view> names;
    for (const auto& row : rows) {
        // The form's numeric value is the index, so the array needs one slot per form; a fifth
        // form would write past its end.
        ++counts[static_cast<size_t>(row.form)];
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_FALSE(row.description.empty()) << row.name;
    }
    // The four counts add up to the table's size: 21 + 21 + 17 + 16 = 75.
    EXPECT_EQ(counts[0], 21u);
    EXPECT_EQ(counts[1], 21u);
    EXPECT_EQ(counts[2], 17u);
    EXPECT_EQ(counts[3], 16u);

    const ShapeSet& lib = library::standard();
    EXPECT_TRUE(lib.library);
    // Library ids are fixed, so they leave the counter for declared shapes at 0.
    EXPECT_EQ(lib.next_id, 0);
    ASSERT_EQ(lib.shapes.size(), 21u);
    for (size_t i = 0; i < lib.shapes.size(); ++i) {
        // Ids follow the order of the shapes, so the 21 of them take 128 to 148; inserting a shape
        // in the middle would renumber those after it.
        EXPECT_EQ(lib.shapes[i].id, 128 + i);
        EXPECT_FALSE(lib.shapes[i].after);
        EXPECT_EQ(lib.shapes[i].check, library::entry(lib.shapes[i].name)->check);
    }
    EXPECT_EQ(library::id_of("iban"), std::optional<uint8_t>(128));
    EXPECT_EQ(library::id_of("git_sha"), std::optional<uint8_t>(148));
    // A let gives the same empty answer as an unknown name, so id_of alone can't tell the two
    // apart.
    EXPECT_EQ(library::id_of("log_level"), std::nullopt);
    EXPECT_EQ(library::let_of("iban"), nullptr);
    EXPECT_EQ(library::id_of("nothing"), std::nullopt);
    EXPECT_EQ(library::entry("log_level")->words.size(), 15u);
    EXPECT_EQ(library::entry("currency")->words.size(), 181u);
    EXPECT_EQ(library::entry("country")->words.size(), 249u);

    // Unit kinds keep their place in the id space even while one waits for the parser.
    uint8_t id = 149;
    // The first id after the shapes: 128 + 21 = 149.
    for (const auto& row : rows) {
        if (row.form != library::Form::UnitKind) continue;
        auto kind = std::find_if(lib.kinds.begin(), lib.kinds.end(), [&](const auto& k) { return k.name == row.name; });
        if (kind != lib.kinds.end()) {
            EXPECT_EQ(kind->id, id);
            EXPECT_EQ(library::id_of(row.name), std::optional<uint8_t>(id));
            ASSERT_TRUE(kind->units);
            EXPECT_EQ(kind->units->size(), row.words.size());
        }
        // Counts up whether or not the kind was found, so a missing kind leaves a gap instead of
        // shifting later ids. Sixteen rows end at 149 + 16 = 165.
        ++id;
    }
    EXPECT_EQ(id, 165);
}

TEST(Library, EveryLetAndUnitKindIsBuilt) {
    const ShapeSet& lib = library::standard();
    for (const auto& row : library::table()) {
        // These two forms are reached by id and have no let to compare.
        if (row.form == library::Form::Shape || row.form == library::Form::UnitKind) continue;
        const std::string text = row.form == library::Form::WordList ? word_list_text(row) : std::string(row.text);
        const ast::Pattern* let = library::let_of(row.name);
        ASSERT_NE(let, nullptr) << row.name << ": " << text;
        ShapeSet so_far = lib.clone();
        // Trees are compared by their debug text, so a let must have the same structure as a fresh
        // parse of its row, including the order of alternatives.
        EXPECT_EQ(ast::debug(*let), ast::debug(parser::parse_full(text, so_far).value())) << row.name;
    }
    size_t unit_kinds = 0;
    for (const auto& row : library::table()) unit_kinds += row.form == library::Form::UnitKind;
    EXPECT_EQ(lib.kinds.size(), unit_kinds);
    EXPECT_EQ(unit_kinds, 16u);
    EXPECT_EQ(ast::debug(*library::let_of("http_method")),
              ast::debug(parser::parse("\"GET\" | \"HEAD\" | \"POST\" | \"PUT\" | \"DELETE\" | \"CONNECT\" | "
                                       "\"OPTIONS\" | \"TRACE\" | \"PATCH\"")
                             .value()));
}

TEST(Library, ShapesParseBoundedAndTheirFirstBytesAreExact) {
    for (const auto& s : library::standard().shapes) {
        auto parsed = bytepat::parse(library::entry(s.name)->text);
        // Stops the test here, because value() below needs a successful parse.
        ASSERT_TRUE(parsed) << s.name;
        EXPECT_EQ(parsed.value().max_len(), s.max_len) << s.name;
        // A byte the filter excludes begins no match of up to 8 bytes after it.
        for (unsigned b = 0; b < 256; ++b) {
            // The filter is a 256-bit set in four 64-bit words: b >> 6 picks the word and b & 63
            // the bit. Byte 65 is bit 1 of word 1. A set bit means the byte is excluded, and only
            // those bytes are tried.
            if (!((s.never_first[b >> 6] >> (b & 63)) & 1)) continue;
            std::string w(1, static_cast<char>(b));
            w += "A1a-b2C3_";
            // The shift drops bit 0, the start itself, so only progress past the excluded byte
            // counts as a failure.
            EXPECT_EQ(bytepat::reach_bits(*s.pattern, w, 1) >> 1, 0u) << s.name << " " << b;
        }
    }
}

TEST(Library, ShapesForAndWithLibraryShapes) {
    const ShapeSet empty;
    auto named = [&](std::string_view text) { return parser::parse_full(text, empty).value(); };
    EXPECT_FALSE(library::shapes_for(named("\"a\" \\d")));
    EXPECT_FALSE(library::shapes_for(named("\\{http_method}")));  // a let has no id
    // Naming iban twice still yields one entry, hence two shapes from three references.
    auto once = library::shapes_for(named("\\{iban} \\{cve} \\{iban}"));
    ASSERT_TRUE(once);
    ASSERT_EQ(once->shapes.size(), 2u);
    EXPECT_EQ(once->shapes[0].name, "iban");
    EXPECT_EQ(once->shapes[1].name, "cve");
    EXPECT_EQ(once->shapes[0].check, &library::iban_guard);
    EXPECT_TRUE(once->lets.empty());
    EXPECT_EQ(once->next_id, 0);

    // A set that already holds id 130 keeps its own entry; unknown ids are skipped.
    ShapeSet mine;
    mine.shapes.push_back(custom::TokenShape{"mine", nullptr, 4, nullptr, true, 130});
    mine.next_id = 7;
    // Traced through the list: 130 is already held and stays "mine", 129 adds isbn, 250 belongs to
    // nothing, and the second 129 is a duplicate. The result is a new set, so mine keeps its
    // single shape.
    const ShapeSet grown = mine.with_library_shapes({130, 129, 250, 129});
    ASSERT_EQ(grown.shapes.size(), 2u);
    EXPECT_EQ(grown.shapes[0].name, "mine");
    EXPECT_EQ(grown.shapes[1].name, "isbn");
    EXPECT_EQ(grown.next_id, 7);
    EXPECT_EQ(mine.shapes.size(), 1u);
}

TEST(Library, ParserResolvesLibraryNamesUnlessTheSetIsTheLibrary) {
    const ShapeSet empty;
    EXPECT_EQ(ast::debug(parser::parse_full("\\{iban}", empty).value()), "Atom(Kind(Custom(128)))");
    // A let leaves no reference behind: its tree takes the place of the name, whereas a shape
    // becomes a Custom atom with its id.
    EXPECT_EQ(ast::debug(parser::parse_full("\\{http_method}", empty).value()),
              ast::debug(*library::let_of("http_method")));
    // A file's own declaration of a library name comes first.
    ShapeSet own;
    // The declared shape takes id 0 from the set's own counter, which shows that the library's 128
    // was not used.
    ASSERT_TRUE(own.declare("iban = `IB[0-9]{2}`", false));
    EXPECT_EQ(ast::debug(parser::parse_full("\\{iban}", own).value()), "Atom(Kind(Custom(0)))");
    ShapeSet flagged;
    // With the flag on, the parser doesn't fall back to the library, so a name missing from this
    // empty set is an error.
    flagged.library = true;
    EXPECT_FALSE(parser::parse_full("\\{iban}", flagged));
}

TEST(Library, BuiltOnceWhenManyThreadsAskAtOnce) {
    std::vector<const ShapeSet*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed; i
    // is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &library::standard(); });
    // Joining must come before the slots are read, and before the threads are destroyed.
    for (auto& t : threads) t.join();
    for (const ShapeSet* s : seen) EXPECT_EQ(s, &library::standard());
}

}  // namespace test_library
