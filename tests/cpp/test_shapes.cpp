// Shape sets: names and ids, the three declarations and their errors, deep copies, and the
// longest-shape search the lexer asks at each token start.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lang/ast.h"
#include "lang/bytepat.h"
#include "lang/parser.h"
#include "scan/shaping.h"
#include "shapes/custom.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/token.h"

namespace test_shapes {

using namespace vesk;
using custom::ShapeSet;

namespace {

std::string error_of(const Result<uint8_t, custom::ShapeError>& r) { return r ? "ok" : r.error().message; }
std::string error_of(const Result<Unit, custom::ShapeError>& r) { return r ? "ok" : r.error().message; }

std::vector<std::string> describe(std::string_view in, const lexer::TokenList& toks) {
    std::vector<std::string> out;
    for (const token::Token& t : toks)
        if (token::debug(t.kind) != "Whitespace")
            out.push_back(token::debug(t.kind) + ":" + std::string(in.substr(t.start, t.end - t.start)));
    return out;
}

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The longest-shape rule written the slow way: every end from the longest down, tested with a
// whole-token match. Neither end may cut a run of letters and digits; the start rule holds for
// the library's shapes (ids from 128).
std::optional<custom::ShapeHit> slow_longest(const std::vector<custom::TokenShape>& shapes, std::string_view in,
                                              size_t at, bool after) {
    std::optional<custom::ShapeHit> best;
    for (const auto& s : shapes) {
        if (s.after != after || at >= in.size()) continue;
        if (s.id >= 128 && at > 0 && alnum(in[at - 1]) && alnum(in[at])) continue;
        const size_t w = std::min(in.size() - at, s.max_len);
        for (size_t e = w; e > 0; --e) {
            const size_t end = at + e;
            if (end < in.size() && alnum(in[end - 1]) && alnum(in[end])) continue;
            if (!s.pattern->matches_whole(in.substr(at, e))) continue;
            if (s.check && !s.check(in.substr(at, e))) continue;
            if (!best || end > best->second) best = custom::ShapeHit{s.id, end};
            break;
        }
    }
    return best;
}

}  // namespace

TEST(ShapeNames, TheNameRule) {
    struct C {
        const char* name;
        const char* message;
    };
    const C cases[] = {
        {"Number", "ok"},
        {"sku_2", "ok"},
        {"number", "that name belongs to a built-in atom; pick another"},
        {"qty", "that name belongs to a built-in atom; pick another"},
        {"card", "that name belongs to a built-in atom; pick another"},
        {"a-b", "a name is alphanumerics and underscores"},
        {"caf\xc3\xa9", "a name is alphanumerics and underscores"},
        {"", "a name is alphanumerics and underscores"},
        {"taken", "a shape or kind with that name exists"},
        {"pair", "a shape or kind with that name exists"},
        {"greet", "ok"},  // lets never block a name
        {"iban", "ok"},   // nor does the library
    };
    ShapeSet set;
    ASSERT_TRUE(set.declare("taken = `t`", false));
    ASSERT_TRUE(set.declare_kind("pair = \"a\" \"b\""));
    ASSERT_TRUE(set.declare_let("greet = \"hi\""));
    for (const C& c : cases) EXPECT_EQ(error_of(set.check_name("decl", c.name)), c.message) << c.name;

    EXPECT_FALSE(set.is_free("taken"));
    EXPECT_FALSE(set.is_free("greet"));
    EXPECT_FALSE(set.is_free("iban"));         // a library shape
    EXPECT_FALSE(set.is_free("http_method"));  // a library word list
    EXPECT_FALSE(set.is_free("qty"));
    EXPECT_FALSE(set.is_free("a b"));
    EXPECT_TRUE(set.is_free("order_id"));
}

TEST(ShapeDeclarations, ErrorsAreValuesAndLeaveTheSetAsItWas) {
    struct C {
        const char* text;
        const char* message;
    };
    const C cases[] = {
        {"sku `[A-Z]{3}`", "expected `name = `pattern`"},
        {"sku = [A-Z]{3}", "the pattern must be enclosed in backticks"},
        {"sku = `", "the pattern must be enclosed in backticks"},
        {"a=b = `x`", "the pattern must be enclosed in backticks"},  // the first "=" ends the name
        {"sku = `[0-9]+`", "the pattern must be bounded; `*`, `+` and `{m,}` have no fixed length"},
        {"sku = `x{2,}`", "the pattern must be bounded; `*`, `+` and `{m,}` have no fixed length"},
        {"sku = `x{0}`", "the pattern matches nothing, so it would never end a token"},
        {"bad-name = `[0-9]+`", "a name is alphanumerics and underscores"},  // the name is tested first
        {"url = `x`", "that name belongs to a built-in atom; pick another"},
    };
    ShapeSet set;
    for (const C& c : cases) {
        auto r = set.declare(c.text, false);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().declaration, c.text);
    }
    // The byte-pattern parser's own message passes through unchanged.
    auto bad = set.declare("sku = `(ab`", false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, bytepat::parse("(ab").error());
    EXPECT_TRUE(set.shapes.empty());
    EXPECT_EQ(set.next_id, 0);

    EXPECT_EQ(error_of(set.declare_kind("pair \"a\"")), "expected `name = pattern`");
    EXPECT_EQ(error_of(set.declare_let("x \"a\"")), "expected `name = pattern`");
    // A kind can only name what is declared above it.
    const parser::ParseError later = parser::parse_full("\\{later}", set).error();
    EXPECT_EQ(error_of(set.declare_kind("pair = \\{later}")), later.display());
    EXPECT_TRUE(set.kinds.empty());
    EXPECT_EQ(set.next_id, 0);

    // The display form quotes the declaration.
    const custom::ShapeError e{"say \"hi\"\t\\", "boom"};
    EXPECT_EQ(e.display(), "token shape \"say \\\"hi\\\"\\t\\\\\": boom");
}

TEST(ShapeDeclarations, IdsLetsAndTheLimit) {
    ShapeSet set;
    EXPECT_EQ(set.declare("sku = `[A-Z]{3}-[0-9]{4}`", false).value(), 0);
    EXPECT_EQ(set.declare_kind("pair = \\{sku} \\{sku}").value(), 1);  // one counter for both
    EXPECT_EQ(set.declare("late = `z{1,3}`", true).value(), 2);
    EXPECT_EQ(set.shapes[0].max_len, bytepat::parse("[A-Z]{3}-[0-9]{4}").value().max_len());
    EXPECT_FALSE(set.shapes[0].after);
    EXPECT_TRUE(set.shapes[1].after);
    EXPECT_EQ(ast::debug(*set.kinds[0].pattern), ast::debug(parser::parse_full("\\{sku} \\{sku}", set).value()));

    // A let may be declared again (the later one wins) and a shape may take a let's name, but
    // not the other way round.
    ASSERT_TRUE(set.declare_let("g = \"a\""));
    ASSERT_TRUE(set.declare_let("g = \"b\""));
    EXPECT_EQ(set.lets.size(), 2u);
    EXPECT_EQ(ast::debug(parser::parse_full("\\{g}", set).value()), ast::debug(parser::parse("\"b\"").value()));
    EXPECT_TRUE(set.declare("g = `g`", false));
    EXPECT_EQ(error_of(set.declare_let("sku = \"x\"")), "a shape or kind with that name exists");

    // 128 shapes and kinds at most: the 128th takes id 127, the 129th fails.
    while (set.next_id < 127) ASSERT_TRUE(set.declare("s" + std::to_string(set.next_id) + " = `q`", false));
    EXPECT_EQ(set.declare("last = `q`", false).value(), 127);
    EXPECT_EQ(error_of(set.declare("over = `q`", false)), "at most 128 shapes and kinds may be declared");
    EXPECT_EQ(error_of(set.declare_kind("over = \"q\"")), "at most 128 shapes and kinds may be declared");
    EXPECT_EQ(set.shapes.size() + set.kinds.size(), 128u);
}

TEST(ShapeDeclarations, CloneIsIndependent) {
    ShapeSet set;
    ASSERT_TRUE(set.declare("sku = `[A-Z]{3}`", false));
    ASSERT_TRUE(set.declare_let("g = \"a\""));
    set.base_dir = "/tmp/shapes";
    set.fields.push_back({"g", {infer::marks::FieldMark{"ip", std::string("ipaddress"), std::nullopt, true, 9}}});
    ShapeSet copy = set.clone();
    ASSERT_TRUE(copy.declare("more = `m`", false));
    copy.lets.clear();
    copy.fields[0].second[0].name = "host";
    EXPECT_EQ(set.shapes.size(), 1u);
    EXPECT_EQ(set.lets.size(), 1u);
    EXPECT_EQ(set.next_id, 1);
    EXPECT_EQ(set.fields[0].second[0].written(), "{[ipaddress]ip*}");
    EXPECT_EQ(copy.base_dir, set.base_dir);
}

TEST(LongestAt, PhasesTiesAndTheInputEnd) {
    ShapeSet set;
    ASSERT_TRUE(set.declare("two = `ab`", false));
    ASSERT_TRUE(set.declare("also = `a[b-c]`", false));
    ASSERT_TRUE(set.declare("three = `abc`", true));
    ASSERT_TRUE(set.declare("nullable = `x?`", false));
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "ab c", 0, false), std::make_optional(custom::ShapeHit{0, 2}));
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "ab c", 0, true), std::nullopt);
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "-abc", 1, true), std::make_optional(custom::ShapeHit{2, 4}));
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "-abc", 1, false), std::nullopt);  // would cut "abc"
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "ab", 1, false), std::nullopt);    // only the empty match
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "a", 0, false), std::nullopt);     // window cut at the end
    EXPECT_EQ(ShapeSet::longest_at(set.shapes, "a", 1, false), std::nullopt);
    EXPECT_EQ(ShapeSet::longest_at({}, "ab", 0, false), std::nullopt);
}

TEST(LongestAt, NeverCutsARunOfLettersAndDigits) {
    const ShapeSet lib = ShapeSet{}.with_library_shapes({library::id_of("ean8").value(), library::id_of("iban").value()});
    const uint8_t ean8 = library::id_of("ean8").value();
    const uint8_t iban = library::id_of("iban").value();
    // A valid EAN-8 at the head of a longer digit run is not an EAN-8.
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "9638507412345", 0, false), std::nullopt);
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "96385074 12345", 0, false), std::make_optional(custom::ShapeHit{ean8, 8}));
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "96385074-", 0, false), std::make_optional(custom::ShapeHit{ean8, 8}));
    // A valid IBAN followed by a space and more groups: the longest reachable end fails the
    // check, the shorter valid one ends cleanly before the space.
    const std::string text = "GB82 WEST 1234 5698 7654 32 1234 5678";
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, text, 0, false), std::make_optional(custom::ShapeHit{iban, 27}));
    // The same IBAN run straight into more letters is no IBAN.
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "GB82WEST12345698765432AB", 0, false), std::nullopt);
    // Nor the tail of a longer run: a valid IBAN right after a digit or letter of the same run,
    // while a space, a hyphen or a non-ASCII byte before it leaves it whole.
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "pay 7DE89370400440532013000 now", 5, false), std::nullopt);
    EXPECT_EQ(ShapeSet::longest_at(lib.shapes, "xDE89370400440532013000", 1, false), std::nullopt);
    for (std::string before : {"pay ", "-", "\xc3\xa9", ""}) {
        const std::string in = before + "DE89370400440532013000 now";
        EXPECT_EQ(ShapeSet::longest_at(lib.shapes, in, before.size(), false),
                  std::make_optional(custom::ShapeHit{iban, before.size() + 22}))
            << before;
    }
    // A file's own shapes keep matching after a letter: the rule guards the library's codes.
    ShapeSet own;
    ASSERT_TRUE(own.declare("code = `[0-9]{3}`", false));
    EXPECT_EQ(ShapeSet::longest_at(own.shapes, "x123", 1, false), std::make_optional(custom::ShapeHit{0, 4}));
}

TEST(LongestAt, AgreesWithTheSlowRuleOnRandomInputs) {
    // Short shapes (mask form), a guarded one, and wide ones that take the list form.
    ShapeSet set;
    ASSERT_TRUE(set.declare("a = `[ab]{1,3}(-[0-9]{1,2})?`", false));
    ASSERT_TRUE(set.declare("b = `[a-c0-9]{2,6}`", false));
    ASSERT_TRUE(set.declare("wide = `[ab-]{1,300}`", false));
    ASSERT_TRUE(set.declare("wide2 = `(ab|a-){1,90}`", true));
    ASSERT_TRUE(set.declare("digits = `[0-9]{1,140}`", true));
    set.shapes[1].check = [](std::string_view t) { return t.size() % 2 == 0; };
    std::mt19937 rng(12);
    const std::string alphabet = "ab-c0 1";
    for (int round = 0; round < 400; ++round) {
        std::string in(1 + rng() % 400, ' ');
        for (char& ch : in) ch = alphabet[rng() % alphabet.size()];
        for (size_t at = 0; at < in.size(); at += 1 + rng() % 7)
            for (bool after : {false, true})
                ASSERT_EQ(ShapeSet::longest_at(set.shapes, in, at, after), slow_longest(set.shapes, in, at, after))
                    << in << " at " << at << " after " << after;
    }
}

TEST(LongestAt, LibraryShapesOverAMegabyteRun) {
    const ShapeSet& lib = library::standard();
    std::vector<uint8_t> ids;
    for (const auto& s : lib.shapes) ids.push_back(s.id);
    const ShapeSet all = ShapeSet{}.with_library_shapes(ids);
    for (char fill : {'7', 'a', 'A'}) {
        const std::string run(1 << 20, fill);
        EXPECT_EQ(ShapeSet::longest_at(all.shapes, run, 0, false), std::nullopt) << fill;
        EXPECT_EQ(ShapeSet::longest_at(all.shapes, run, run.size() - 1, false), std::nullopt) << fill;
        const lexer::TokenList toks = lexer::lex_with_shapes(run, {}, all, 0);
        ASSERT_EQ(toks.size(), 1u);
        EXPECT_EQ(toks[0].end, run.size());
    }
}

TEST(LexerWithShapes, DeclaredAndLibraryShapesBecomeCustomTokens) {
    ShapeSet set;
    ASSERT_TRUE(set.declare("sku = `[A-Z]{3}-[0-9]{4}`", false));
    ASSERT_TRUE(set.declare("ticket = `#[0-9]{1,6}`", true));
    const ShapeSet with_lib = set.with_library_shapes({library::id_of("iban").value(), library::id_of("cve").value()});
    const std::string in = "order ABC-1234 #42 paid from GB82 WEST 1234 5698 7654 32, see CVE-2021-44228; ABC-12345";
    EXPECT_EQ(describe(in, engine::shaping::lex_under(in, {}, with_lib, 0)),
              (std::vector<std::string>{"Word:order", "Custom(0):ABC-1234", "Custom(1):#42", "Word:paid", "Word:from",
                                        "Custom(128):GB82 WEST 1234 5698 7654 32", "Punct:,", "Word:see",
                                        "Custom(144):CVE-2021-44228", "Punct:;", "Word:ABC", "Punct:-", "Number:12345"}));
}

TEST(LongestAt, LibraryShapesAgreeWithTheSlowRule) {
    // Inputs stitched from pieces of valid and broken library tokens, so that guards, long
    // windows and the run rule all take part.
    std::vector<uint8_t> ids;
    for (const auto& s : library::standard().shapes) ids.push_back(s.id);
    const ShapeSet all = ShapeSet{}.with_library_shapes(ids);
    const char* pieces[] = {"GB82", " WEST", " 1234", " 5698", " 7654", " 32", "96385074", "978-0-306-40615-7",
                            "490154203237518", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "CVE-2021-44228",
                            "my-app", "/", ":v1.2", "library/nginx", "text/html", "a", "7", " ", "-", "x", "AKIA"};
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        std::string in;
        const size_t n = 1 + rng() % 8;
        for (size_t i = 0; i < n; ++i) in += pieces[rng() % std::size(pieces)];
        for (size_t at = 0; at < in.size(); ++at)
            ASSERT_EQ(ShapeSet::longest_at(all.shapes, in, at, false), slow_longest(all.shapes, in, at, false))
                << in << " at " << at;
    }
}

}  // namespace test_shapes
