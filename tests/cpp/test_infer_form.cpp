// The first two phases of a field build: lines and places of values, repeated records, forming
// and merging shapes, carrying fields and joining unmarked lines, and the driver that runs them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "infer/build_form.h"
#include "shapes/marks.h"
#include "support/build_places.h"

namespace test_infer_form {

namespace {

using namespace vesk::infer::build;
using namespace vesk::infer::build::testing;
using vesk::infer::build::testing::show;
using vesk::token::TokenKind;
namespace marks = vesk::infer::marks;

const vesk::custom::ShapeSet kNoShapes;

Line line_of(std::string_view text, size_t fields = 0) { return lines_of(kNoShapes, fields, text); }

marks::Marked marked(std::string_view text) {
    auto m = marks::parse(text);
    EXPECT_TRUE(m.is_ok()) << text;
    return m.is_ok() ? m.value() : marks::Marked{};
}


std::string show(const std::vector<Range>& rs) {
    std::vector<std::string> parts;
    for (const Range& r : rs) parts.push_back(fmt::format("{}..{}", r.first, r.end));
    return fmt::format("{}", fmt::join(parts, " "));
}

std::string show(const Reach& r) {
    if (std::holds_alternative<Reach::Marked>(r.reach)) return "marked";
    if (const auto* a = std::get_if<Reach::Anchored>(&r.reach)) return fmt::format("anchored {}", a->forming);
    return "missing";
}

// ---- Lines and places ---------------------------------------------------------------------------

TEST(FormLines, PlacesOfSpans) {
    struct Case {
        const char* text;
        const char* span;  // the first occurrence of this text is the span
        const char* want;
        size_t pad = 0;    // blanks taken into the span on both sides
    };
    const Case cases[] = {
        {"from 10.0.0.1 to", "10.0.0.1", "tokens 1..2", 1},
        {"patch KB5031354 done", "KB", "part 1 first2"},
        {"patch KB5031354 done", "5031354", "part 1 last7"},
        {"patch KB5031354 done", "KB5031354", "tokens 1..2"},
        {"patch KB5031354 done", "KB5031354 done", "tokens 1..3"},
        {"alpha beta", "pha be", "none"},
        {"at 2024-01-02T03:04:05 ok", "01", "part 1 month"},
        {"   ", " ", "none"},
    };
    for (const Case& c : cases) {
        const Line line = line_of(c.text);
        const size_t at = std::string_view(c.text).find(c.span);
        ASSERT_NE(at, std::string_view::npos);
        EXPECT_EQ(show(at_of(line, at - c.pad, at + std::strlen(c.span) + c.pad)), c.want) << c.text << " / " << c.span;
    }
    // Several accessors may read one part; the ranges of an address name both octets and groups.
    const Line ip = line_of("host 10.1.2.3");
    const std::optional<At> mid = at_of(ip, 8, 11);
    ASSERT_TRUE(mid);
    const auto& names = std::get<At::Part>(mid->place).accessors;
    EXPECT_NE(std::find(names.begin(), names.end(), "octet2-3"), names.end()) << show(mid);
}

TEST(FormLines, RunsBetweenSeparators) {
    const std::vector<std::string> comma{","};
    struct Case {
        const char* text;
        std::vector<std::string> seps;
        const char* want;
    };
    const Case cases[] = {
        {"a , b , c", comma, "0..1 2..3 4..5"},
        {", a , b", comma, "0..2 3..4"},  // a leading separator would close an empty run
        {"a b c", {}, "0..1 1..2 2..3"},
        {"a , , b", comma, "0..1 2..4"},
    };
    for (const Case& c : cases) {
        const Line line = line_of(c.text);
        EXPECT_EQ(show(list_runs(line, 0, line.toks.size(), c.seps)), c.want) << c.text;
    }
    EXPECT_EQ(run_text(line_of("a , b"), 0, 3), std::optional<std::string_view>("a , b"));
    EXPECT_FALSE(run_text(line_of("a , b"), 2, 2));
}

TEST(FormLines, AlignmentIsUniqueBest) {
    std::vector<Elem> id_field;
    add<Elem::Kind>(id_field, TokenKind::Word);
    add<Elem::Field>(id_field, size_t{0});
    const std::vector<std::optional<std::string>> id_lits{"id", std::nullopt};
    const std::vector<TokenKind> two{TokenKind::Word, TokenKind::Number};
    const std::vector<std::optional<std::string>> texts{"ID", "42"};
    auto placed = place(id_field, id_lits, two, texts);
    ASSERT_TRUE(placed);
    EXPECT_EQ(show(placed->first), "0..1 1..2");
    EXPECT_EQ(placed->second, (Score{1, 0}));
    // A differing literal blocks the kind element; an absent text neither blocks nor counts.
    const std::vector<std::optional<std::string>> other{"name", "42"};
    EXPECT_FALSE(place(id_field, id_lits, two, other));
    const std::vector<std::optional<std::string>> unknown{std::nullopt, "42"};
    EXPECT_EQ(place(id_field, id_lits, two, unknown)->second, (Score{0, 0}));

    std::vector<Elem> two_fields;
    add<Elem::Field>(two_fields, size_t{0});
    add<Elem::Field>(two_fields, size_t{1});
    const std::vector<std::optional<std::string>> none(2);
    const std::vector<TokenKind> words2(2, TokenKind::Word), words3(3, TokenKind::Word);
    const std::vector<std::optional<std::string>> t2(2), t3(3);
    auto split = place(two_fields, none, words2, t2);
    ASSERT_TRUE(split);
    EXPECT_EQ(show(split->first), "0..1 1..2");
    EXPECT_FALSE(place(two_fields, none, words3, t3));  // 1+2 and 2+1 tie

    // No elements align only on an empty run.
    EXPECT_TRUE(place({}, {}, {}, {}));
    EXPECT_FALSE(place({}, {}, words2, t2));
}

TEST(FormLines, PiecesOfABody) {
    Body body;
    add<Elem::Field>(body.elems, size_t{0});
    body.literals.emplace_back();
    body.separators = {","};
    const Line line = line_of("1 , 2 , 3");
    const auto runs = pieces(line, 0, 5, body);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 3u);
    EXPECT_EQ(show((*runs)[2]), "4..5");
    EXPECT_FALSE(pieces(line, 2, 2, body));
}

// ---- Repeated records -----------------------------------------------------------------------------

struct Repeated {
    std::optional<Repetition> found;
    std::optional<std::string> error;
};

Repeated repeat_of(std::string_view text) {
    const marks::Marked m = marked(text);
    std::vector<std::string> names;
    std::vector<Given> givens;
    const std::vector<std::string> dotted = field_names(m.marks);
    for (const std::string& n : dotted) add_field(names, givens, n, Given{});
    const Line line = lines_of(kNoShapes, names.size(), m.text);
    auto r = repeated(m, 0, line, dotted, names);
    if (!r) return {std::nullopt, r.error().display()};
    return {r.value(), std::nullopt};
}

TEST(FormRepeat, RecordsWithTerminatorAndSeparators) {
    const Repeated kv = repeat_of("A {n*:1} ; A {n:2} ;");
    ASSERT_TRUE(kv.found) << kv.error.value_or("no repetition");
    EXPECT_EQ(kv.found->range, (Range{1, 6}));
    EXPECT_EQ(kv.found->body.separators, std::vector<std::string>{"A"});
    ASSERT_EQ(kv.found->body.elems.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Elem::Field>(kv.found->body.elems[0].elem));
    EXPECT_EQ(kv.found->body.elems[1], (Elem{Elem::Kind{TokenKind::Punct}}));
    EXPECT_EQ(kv.found->body.literals[1], std::optional<std::string>(";"));
    EXPECT_EQ(kv.found->held.size(), 2u);

    const Repeated list = repeat_of("{n*:1} , {n:2} , {n:3}");
    ASSERT_TRUE(list.found);
    EXPECT_EQ(list.found->range, (Range{0, 5}));
    EXPECT_EQ(list.found->body.separators, std::vector<std::string>{","});
    EXPECT_EQ(list.found->body.elems.size(), 1u);

    const Repeated pairs = repeat_of("{k*:a}={v:1}, {k:b}={v:2}");
    ASSERT_TRUE(pairs.found) << pairs.error.value_or("");
    EXPECT_EQ(pairs.found->body.elems.size(), 3u);  // k = v
    EXPECT_EQ(pairs.found->held.size(), 4u);
}

TEST(FormRepeat, NoRepetitionOrRecordsDiffer) {
    EXPECT_FALSE(repeat_of("x {n*:1} y").found);  // starred once: no repetition
    EXPECT_FALSE(repeat_of("x {n*:1} y").error);
    const std::string differ =
        "line 1 repeats the record n begins, and its records differ: each marks the same fields in the same order, as "
        "whole tokens, with the same words between each record and the next";
    for (const char* text : {
             "{n*:1} {n:2}",                       // nothing between records
             "{n*:1} , {n:2} ; {n:3}",             // different words between
             "{n*:a} {m:1} , {m:2} {n:b}",         // fields in another order
             "{n*:ab12} , {n:cd34}x",              // not whole tokens
             "{n*:1 {m:2}} , {n:3 {m:4}}",         // a record mark holding a mark
         }) {
        const Repeated r = repeat_of(text);
        EXPECT_EQ(r.error.value_or("no error"), differ) << text;
    }
}

// ---- Forming and merging -----------------------------------------------------------------------

Group group_of(std::vector<TokenKind> kinds, std::vector<size_t> lines) { return Group{std::move(lines), std::move(kinds)}; }

TEST(FormShapes, ElementsSpansAndReach) {
    // Field 0 holds fields 1 and 2 over tokens 2..5; field 3 is read from part of token 0.
    const std::vector<TokenKind> kinds{TokenKind::Timestamp, TokenKind::Word, TokenKind::Word, TokenKind::Punct,
                                       TokenKind::Word, TokenKind::Word};
    std::vector<std::optional<At>> places{tokens(2, 5), tokens(2, 3), tokens(4, 5), part(0, {"year"}), std::nullopt};
    std::vector<Given> givens(5);
    givens[1].parent = 0;
    givens[2].parent = 0;
    const Forming f = forming(group_of(kinds, {0, 1}), places, std::nullopt, Reach{Reach::Marked{}}, givens);
    ASSERT_EQ(f.elems.size(), 6u);
    EXPECT_EQ(f.elems[0], (Elem{Elem::FieldKind{3, TokenKind::Timestamp}}));
    EXPECT_EQ(f.elems[2], (Elem{Elem::Field{1}}));
    EXPECT_EQ(f.elems[3], (Elem{Elem::Kind{TokenKind::Punct}}));
    EXPECT_EQ(f.elems[4], (Elem{Elem::Field{2}}));
    ASSERT_EQ(f.spans.size(), 1u);
    EXPECT_EQ(f.spans[0], (Forming::Span{0, 2, 5}));
    EXPECT_EQ(f.parts.at(3), std::vector<std::string>{"year"});
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(show(f.lines[1].second), "0..1 1..2 2..3 3..4 4..5 5..6");
    std::vector<std::string> reach;
    for (const Reach& r : f.reach) reach.push_back(show(r));
    EXPECT_EQ(fmt::format("{}", fmt::join(reach, ",")), "marked,marked,marked,marked,missing");

    // Two spans from one element: the longer first.
    std::vector<std::optional<At>> nested{tokens(0, 2), tokens(0, 4), tokens(0, 1), tokens(3, 4)};
    std::vector<Given> g2(4);
    g2[0].parent = 1;
    g2[2].parent = 0;
    g2[3].parent = 1;
    const Forming n = forming(group_of(std::vector<TokenKind>(4, TokenKind::Word), {0}), nested, std::nullopt,
                              Reach{Reach::Marked{}}, g2);
    ASSERT_EQ(n.spans.size(), 2u);
    EXPECT_EQ(n.spans[0], (Forming::Span{1, 0, 4}));
    EXPECT_EQ(n.spans[1], (Forming::Span{0, 0, 2}));
}

TEST(FormShapes, RepeatTakesItsPosition) {
    Body body;
    add<Elem::Field>(body.elems, size_t{1});
    body.literals.emplace_back();
    body.separators = {","};
    const std::vector<TokenKind> kinds{TokenKind::Word, TokenKind::Number, TokenKind::Punct, TokenKind::Number};
    // Field 0 starts where the records start: the records take the position.
    std::vector<std::optional<At>> places{tokens(1, 2), std::nullopt, std::nullopt};
    const Forming f = forming(group_of(kinds, {0}), places, std::pair{Range{1, 4}, body}, Reach{Reach::Marked{}},
                              std::vector<Given>(3));
    ASSERT_EQ(f.elems.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Elem::Repeat>(f.elems[1].elem));
    EXPECT_EQ(show(f.lines[0].second), "0..1 1..4");
    EXPECT_EQ(show(f.reach[1]), "marked");  // a field of the record body
    EXPECT_EQ(show(f.reach[2]), "missing");
}

TEST(FormShapes, LiteralsAreExactBytes) {
    const std::vector<Line> lines{line_of("GET /a"), line_of("get /b"), line_of("GET /c")};
    const Group g = group_of({TokenKind::Word, TokenKind::Path}, {0, 2});
    const std::vector<std::optional<At>> none(1);
    Forming f = forming(g, none, std::nullopt, Reach{Reach::Marked{}}, std::vector<Given>(1));
    EXPECT_EQ(literals(lines, f)[0], std::optional<std::string>("GET"));
    f.lines.push_back({1, f.lines[0].second});
    EXPECT_EQ(literals(lines, f)[0], std::nullopt);
    EXPECT_TRUE(fold_eq("GET", "get"));
}

TEST(FormShapes, MergeEqualMeetsPartsAndRenumbersCarriedReach) {
    auto make = [](size_t line, std::vector<std::string> acc, std::vector<Reach> reach) {
        Forming f;
        add<Elem::FieldKind>(f.elems, size_t{0}, TokenKind::Timestamp);
        f.lines.push_back({line, {Range{0, 1}}});
        f.parts[0] = std::move(acc);
        f.reach = std::move(reach);
        return f;
    };
    const Reach marked{Reach::Marked{}}, missing{Reach::Missing{}};
    auto anchored = [](size_t i) { return Reach{Reach::Anchored{i}}; };

    // year+first4 meets first4: they merge and keep first4; year and month never meet.
    std::vector<Forming> fs{make(0, {"year", "first4"}, {marked, missing}), make(1, {"first4"}, {marked, anchored(0)}),
                            make(2, {"month"}, {marked, anchored(1)})};
    Forming other;
    add<Elem::Kind>(other.elems, TokenKind::Word);
    other.lines.push_back({3, {Range{0, 1}}});
    other.reach = {missing, anchored(2)};
    fs.push_back(other);
    merge_equal(fs);
    ASSERT_EQ(fs.size(), 3u);
    EXPECT_EQ(fs[0].parts.at(0), std::vector<std::string>{"first4"});
    EXPECT_EQ(fs[0].lines.size(), 2u);
    // The removed middle forming's index now names the one that absorbed it; those above move down.
    EXPECT_EQ(show(fs[0].reach[1]), "anchored 0");
    EXPECT_EQ(show(fs[1].reach[1]), "anchored 0");
    EXPECT_EQ(show(fs[2].reach[1]), "anchored 1");

    // Three equal formings become one holding every line in list order.
    std::vector<Forming> three{make(5, {"year"}, {marked, missing}), make(3, {"year"}, {marked, missing}),
                               make(4, {"year"}, {marked, missing})};
    merge_equal(three);
    ASSERT_EQ(three.size(), 1u);
    std::vector<size_t> order;
    for (const auto& [l, r] : three[0].lines) order.push_back(l);
    EXPECT_EQ(order, (std::vector<size_t>{5, 3, 4}));
}

// ---- The driver -----------------------------------------------------------------------------------

Request request(std::vector<std::string> marked_texts, std::vector<std::string> examples = {},
                std::vector<std::pair<std::string, std::vector<std::string>>> hints = {}) {
    Request r;
    for (const std::string& t : marked_texts) r.marked.push_back(marked(t));
    r.examples = std::move(examples);
    r.hints = std::move(hints);
    return r;
}

std::string error_of(const Request& r) {
    auto f = form(r);
    return f ? "built" : f.error().display();
}

TEST(FormDriver, Failures) {
    struct Case {
        Request req;
        std::string want;
    };
    const Case cases[] = {
        {request({}, {"a b"}, {{"first-name", {}}}),
         "`first-name` is not a field name: a name is a letter or `_`, then letters, digits and `_`"},
        {request({}, {"a b"}, {{"2x", {}}}),
         "`2x` is not a field name: a name is a letter or `_`, then letters, digits and `_`"},
        {request({"n {[int]n:12a}"}), "line 1 types n as [int], and `12a` does not read as one"},
        {request({"n {n:1} , {n:2} ; {n:3}"}),
         "line 1 marks n several times; a list needs whole tokens for each value and the same words between each two"},
        {request({}, {"", "  "}, {{"a", {}}}), "no line holds a token to build a pattern from"},
        {request({}, {}, {{"a", {}}, {"b", {" x "}}}),
         "no line holds `x`, a value of b, as whole tokens or as a part an accessor reads"},
        {request({}, {"a b"}, {{"user", {"bob"}}}),
         "no line holds `bob`, a value of user, as whole tokens or as a part an accessor reads"},
        {request({}, {"bob saw bob"}, {{"user", {"bob"}}}),
         "line 1 holds `bob`, a value of user, more than once and no line of its shape says which is the field; mark it "
         "in one line"},
        {request({"{user:bob} saw bob"}, {}, {{"user", {"bob"}}}), "built"},
        {request({"{user:ann} saw x"}, {"bob saw y"}, {{"user", {"y"}}}),
         "line 2 places user other than a line of its shape does"},
        {request({"{a:x y} z", "x {b:y z}"}), "a and b claim the same text in line 1"},
        {request({"{[string]s:anything goes}"}), "built"},
        {request({"{a:{b:x}y}z"}),
         "line 1 marks inside a, which takes part of a token or several values; a mark holding marks takes whole "
         "tokens, once in a line"},
        {request({"{a:x{b:y}}z"}), "line 1 marks a.b across part of a token no accessor reads; mark whole tokens, or a "
                                   "part an accessor names"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.req), c.want);
}

TEST(FormDriver, MarksHintsAndGroups) {
    // Nested marks make dotted fields; a hint's value settles on both lines of one shape.
    auto f = form(request({"{outer:a {inner:b} c} ok", "user {u:ann} in"}, {"user bob in", "user ann in"},
                          {{"u", {"bob"}}}));
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(f->names, (std::vector<std::string>{"outer", "outer.inner", "u"}));
    EXPECT_EQ(f->givens[1].parent, std::optional<size_t>(0));
    // The example equal to a marked line adds no line.
    EXPECT_EQ(f->lines.size(), 3u);
    EXPECT_EQ(f->examples, (std::vector<size_t>{2, 1}));
    ASSERT_EQ(f->groups.size(), 2u);
    EXPECT_EQ(f->groups[1].lines, (std::vector<size_t>{1, 2}));
    ASSERT_EQ(f->formings.size(), 2u);
    EXPECT_EQ(f->formings[0].spans, (std::vector<Forming::Span>{{0, 0, 3}}));
    EXPECT_EQ(f->formings[1].lines.size(), 2u);
    EXPECT_EQ(f->formings[1].elems[1], (Elem{Elem::Field{2}}));

    // A field's later marks add their star, and a type when it had none.
    auto t = form(request({"{a:x} {b*:y}", "{[int]a:3} {b:z} w", "{[version]a:1.2.3} {b:q} v v"}));
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->givens[0].hint, marks::Hint::Int);
    EXPECT_EQ(t->givens[0].type, std::optional<std::string>("int"));
    EXPECT_TRUE(t->givens[1].starred);

    // One field marked three times is one list.
    auto l = form(request({"n {n:1} , {n:2} , {n:3}"}));
    ASSERT_TRUE(l);
    EXPECT_EQ(show(std::get<Want::One>(l->lines[0].wants[0]->want).at), "list 1..6 ,");
    EXPECT_EQ(l->formings[0].elems[1], (Elem{Elem::List{{","}, 0}}));
}

TEST(FormDriver, CarriesAndJoins) {
    // A group the shape cannot lie over gets the field after its literal anchor "user".
    auto f = form(request({"login user {name:alice}"}, {"login user bob ok", "7 login User carol"}));
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_EQ(f->formings.size(), 2u);
    // The first example lies over the marked shape and joins it, its field taking two tokens.
    ASSERT_EQ(f->formings[0].lines.size(), 2u);
    EXPECT_EQ(show(f->formings[0].lines[1].second), "0..1 1..2 2..4");
    // The second is carried to: the field starts after "User" (the same word, case aside) and runs
    // to the end.
    const Forming& carried = f->formings[1];
    EXPECT_EQ(show(carried.reach[0]), "anchored 0");
    EXPECT_EQ(carried.elems.back(), (Elem{Elem::Field{0}}));
    EXPECT_EQ(show(carried.lines[0].second), "0..1 1..2 2..3 3..4");

    // A literal that differs blocks the join; punctuation alone never anchors a carried field.
    auto g = form(request({"GET {p:/a} ok"}, {"PUT /b ok now"}));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->formings.size(), 2u);
    EXPECT_EQ(show(g->formings[1].reach[0]), "anchored 0");
    // The second group joins first and takes the literal GET away (its lines read GET and PUT),
    // so a second pass joins the first group too.
    auto again = form(request({"GET {p:/a} ok"}, {"PUT /b 1 ok", "GET /c x ok", "PUT /d x ok"}));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->formings.size(), 1u);
    ASSERT_EQ(again->formings[0].lines.size(), 4u);
    EXPECT_EQ(again->formings[0].lines[3].first, 1u);
    EXPECT_EQ(show(again->formings[0].lines[3].second), "0..1 1..4 4..5");  // "/b 1" is three tokens
    auto h = form(request({": {p:/a} -"}, {"/b : -"}));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->formings.size(), 2u);
    EXPECT_EQ(show(h->formings[1].reach[0]), "missing");
}

TEST(FormDriver, CarryIntoMarkedSkipsOverlaps) {
    // The second shape marks only `name`; `id` is carried into it after its anchor "id".
    auto f = form(request({"id {id:7} user {name:ann}", "x id 9 user {name:bob} y"}));
    ASSERT_TRUE(f) << f.error().display();
    ASSERT_EQ(f->formings.size(), 2u);
    EXPECT_EQ(show(f->formings[1].reach[0]), "anchored 0");
    EXPECT_EQ(show(f->formings[1].reach[1]), "marked");
    EXPECT_EQ(f->formings[1].elems[2], (Elem{Elem::Field{0}}));
    // Where the carried place would overlap a mark of the line, the field stays missing.
    auto g = form(request({"id {id:7} user {name:ann}", "x id {name:9 user bob} y"}));
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(show(g->formings[1].reach[0]), "missing");
}

}  // namespace

}  // namespace test_infer_form
