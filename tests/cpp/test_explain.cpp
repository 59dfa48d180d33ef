// The explanation of a match: which axes a pattern reads, which analyses the explainer runs for
// them, the tokens a match span holds, guard lines, the reading sentences, and the route read off
// the trace recorder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/parser.h"
#include "output/explain.h"
#include "scan/compiled.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_explain {

namespace {

using namespace vesk;
using explain::Axes;
using explain::Explainer;

ast::Pattern parsed(std::string_view text, const custom::ShapeSet& shapes = {}) {
    auto r = parser::parse(text, shapes);
    EXPECT_TRUE(r.is_ok()) << text;
    return r.is_ok() ? std::move(r.value()) : ast::Pattern{};
}

std::string grains(const std::vector<ast::Grain>& gs) {
    std::string out;
    for (ast::Grain g : gs) out += std::string(ast::name_of(g)) + ",";
    return out;
}

// The axes in one line, so that a table of patterns can state them.
std::string describe(const Axes& a) {
    std::string out;
    for (const ast::Scope& s : a.scopes) out += "scope " + explain::scope_name(s) + ";";
    for (const orbit::OrbitGroup& g : a.echo_groups) out += "echo " + explain::group_name(g) + ";";
    for (const templates::Rarity& r : a.rarities) out += "rare " + r.label() + ";";
    if (!a.seam_grains.empty()) out += "seam " + grains(a.seam_grains) + ";";
    if (!a.ambiguous_grains.empty()) out += "ambiguous " + grains(a.ambiguous_grains) + ";";
    if (!a.gravity_grains.empty()) out += "gravity " + grains(a.gravity_grains) + ";";
    out += "periods " + std::to_string(a.periods.size()) + ";";
    if (a.magnitude) out += "magnitude;";
    if (a.spectral) out += "spectral;";
    if (a.order) out += "order;";
    if (a.nesting) out += "nesting;";
    if (a.constructs) out += "constructs;";
    if (a.phase) out += "phase;";
    return out;
}

Axes axes_of(std::string_view pattern) {
    Axes a;
    Axes::gather(parsed(pattern), a);
    return a;
}

engine::Match span(size_t start, size_t end) {
    engine::Match m;
    m.start = start;
    m.end = end;
    return m;
}

// The readings' sentences of one axis, in order.
std::vector<std::string> sentences(const explain::Explanation& e, std::string_view axis) {
    std::vector<std::string> out;
    for (const explain::Reading& r : e.readings)
        if (r.axis == axis) out.push_back(r.text);
    return out;
}

TEST(ExplainAxes, EachValueOnceInOrderOfFirstAppearance) {
    struct Case {
        const char* pattern;
        const char* axes;
    };
    const Case cases[] = {
        {"\\W \\N", "periods 0;"},
        {"@seam \\W @seam:token \\N @seam:byte \\W", "seam Token,Byte,;periods 0;"},
        {"@ambiguous \\W @ambiguous:super \\W @ambiguous:byte \\W", "ambiguous Byte,Super,;periods 0;"},
        {"@novel \\W @echoed \\W", "echo identity;periods 0;"},
        {"\\M{>+1} \\M{>+1:regime} \\M{<-2s} \\M{>+1:window}", "scope window;scope regime;periods 0;magnitude;"},
        {"\\M{>+1:x}", "scope key x;periods 0;magnitude;"},
        {"\\M{>=2}", "periods 0;magnitude;"},
        {"@shape:rare \\W @shape:rare<5 \\W @shape:rare \\W @shape:rare<1.5%", "rare ;rare <5;rare <1.5%;periods 0;"},
        {"@phase:0 \\W @phase:0#1 \\W @phase:1#1 \\W @phase:0/3 \\W", "periods 2;phase;"},
        {"(\\F{entropy>0.5} | @super \\W) @nested>1 @order:asc \\T", "periods 0;spectral;order;nesting;constructs;"},
        {"(@strain>50 \\W)+ @bound:byte>50 \\W", "gravity Token,Byte,;periods 0;"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(axes_of(c.pattern)), c.axes) << c.pattern;
}

TEST(ExplainAxes, TokenClassMembersAndEditGroupsAreRead) {
    ast::TokenClass cls;
    cls.any.push_back(ast::Atom(ast::Atom::Kind{token::TokenKind::Word}));
    cls.none.push_back(ast::Atom(ast::Atom::Magnitude{ast::MagPred{ast::MagPred::Above{
        ast::Scope{ast::Scope::Echo{}}, ast::Delta{ast::Delta::Orders{1}}}}}));
    ast::Atom::Class atom{bytepat::Box<ast::TokenClass>(std::move(cls))};
    Axes a;
    Axes::atom(ast::Atom(std::move(atom)), a);
    EXPECT_EQ(describe(a), "scope echo;periods 0;magnitude;");

    ast::Pattern::Within within;
    within.members.push_back(ast::EditAtom{ast::Atom(ast::Atom::Spectral{ast::SpectralPred{ast::SpectralPred::PeriodAny{}}}), std::nullopt});
    Axes b;
    Axes::gather(ast::Pattern(std::move(within)), b);
    EXPECT_TRUE(b.spectral);
}

TEST(ExplainAxes, ScopeNames) {
    EXPECT_EQ(explain::scope_name(ast::Scope::parse("window")), "window");
    EXPECT_EQ(explain::scope_name(ast::Scope::parse("enclosing")), "enclosing");
    EXPECT_EQ(explain::scope_name(ast::Scope::parse("host")), "key host");
}

TEST(Explainer, BuildsOnlyWhatTheAxesRead) {
    const std::string text = "sizes 12 15 11 14 13 12 9000 15 13";
    const auto none = Explainer::build(parsed("\\N"), text, {});
    EXPECT_EQ(none.tokens.size(), lexer::lex(text).size());
    EXPECT_FALSE(none.windows || none.relations || none.spectrum || none.order || none.mining || none.nesting ||
                 none.live_periods || none.constructs || none.field_numbers);
    EXPECT_TRUE(none.echoes.empty() && none.seams.empty() && none.gravities.empty() && none.joins.empty());
    EXPECT_TRUE(none.explain(span(6, 8), "r").readings.empty());

    const auto window = Explainer::build(parsed("\\M{>+1}"), text, {});
    EXPECT_TRUE(window.windows && !window.relations);
    const auto regime = Explainer::build(parsed("\\M{>+1:regime}"), text, {});
    EXPECT_TRUE(!regime.windows && regime.relations);
    const auto phase = Explainer::build(parsed("@phase:0 \\N"), text, {});
    EXPECT_TRUE(!phase.windows && phase.relations);

    const auto seams = Explainer::build(parsed("@seam \\W @seam \\N @seam:byte \\N"), text, {});
    ASSERT_EQ(seams.seams.size(), 2u);
    EXPECT_EQ(seams.seams[0].grain, ast::Grain::Token);
    EXPECT_EQ(seams.seams[1].grain, ast::Grain::Byte);
}

TEST(Explainer, TokensStraddlingTheSpanAreLeftOut) {
    const std::string text = "alpha beta gamma";
    const auto x = Explainer::build(parsed("@seam \\W"), text, {});
    const auto inside = x.explain(span(2, 11), "r");
    ASSERT_EQ(inside.tokens.size(), 1u);
    EXPECT_EQ(inside.tokens[0], (std::pair<std::string, std::string>{"word", "beta"}));
    EXPECT_EQ(sentences(inside, "seam").size(), 1u);
    EXPECT_EQ(x.tokens_in(2, 11), inside.tokens);

    const auto cut = x.explain(span(7, 13), "r");
    EXPECT_TRUE(cut.tokens.empty() && cut.guards.empty() && cut.readings.empty());
    EXPECT_EQ(cut.route, "r");
}

TEST(Explainer, GuardsComeFromTheLibraryAlone) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    const std::string text = jwt + " " + jwt;
    const auto x = Explainer::build(parsed("\\{jwt}"), text, {});
    const auto e = x.explain(span(0, text.size()), "r");
    ASSERT_EQ(e.tokens.size(), 2u);
    EXPECT_EQ(e.tokens[0].first, "jwt");
    ASSERT_EQ(e.guards.size(), 2u);
    EXPECT_EQ(e.guards[0], "jwt: three base64url segments opening with the encoded JSON header");
    EXPECT_EQ(e.guards[1], e.guards[0]);

    const auto iban = library::id_of("iban");
    const auto awskey = library::id_of("awskey");
    const auto kelvin = library::id_of("kelvin");
    ASSERT_TRUE(iban && awskey && kelvin);
    EXPECT_TRUE(explain::guard_of(token::TokenKind::Custom(*iban)).value().starts_with("iban: "));
    EXPECT_FALSE(explain::guard_of(token::TokenKind::Custom(*awskey)));  // a shape without a check
    EXPECT_TRUE(explain::guard_of(token::TokenKind::Custom(*kelvin)).value().starts_with("kelvin: "));
    EXPECT_FALSE(explain::guard_of(token::TokenKind::Custom(0)));  // a user's shape
    EXPECT_FALSE(explain::guard_of(token::TokenKind::Word));

    // A user shape takes its own name; an id nothing names reads "custom".
    custom::ShapeSet user;
    ASSERT_TRUE(user.declare("sku = `[A-Z]{3}-[0-9]{2}`", false).is_ok());
    const auto y = Explainer::build(parsed("\\{sku}", user), "item SKU-42", user);
    EXPECT_EQ(y.tokens_in(0, 11).back().first, "sku");
    EXPECT_EQ(y.kind_name(token::TokenKind::Custom(127)), "custom");
}

TEST(Explainer, RarityCutLabelsInTheTemplateSentence) {
    const std::string log = "GET /a 200\nGET /b 200\nGET /c 404\nrestarting the server now\n";
    struct Case {
        const char* anchor;
        const char* opening;
    };
    const Case cases[] = {
        {"@shape:rare", "rare under @shape:rare: `restarting the server now` on 1 of 4 lines"},
        {"@shape:rare<1.5%", "common under @shape:rare<1.5%: `"},
        {"@shape:rare<1.25%", "common under @shape:rare<1.25%: `"},
        {"@shape:rare<3%", "common under @shape:rare<3%: `"},
        {"@shape:rare<0.05%", "common under @shape:rare<0.05%: `"},
        {"@shape:rare<5", "rare under @shape:rare<5: `"},
    };
    for (const Case& c : cases) {
        const auto x = Explainer::build(parsed(std::string(c.anchor) + " \\W+"), log, {});
        const auto got = sentences(x.explain(span(33, 43), "r"), "template");
        ASSERT_EQ(got.size(), 1u) << c.anchor;
        EXPECT_TRUE(got[0].starts_with(c.opening)) << got[0];
    }
    // One template reading per significant token, whatever the span holds.
    const auto x = Explainer::build(parsed("@shape:rare \\W"), log, {});
    const auto e = x.explain(span(0, log.size()), "r");
    EXPECT_EQ(sentences(e, "template").size(), e.tokens.size());
}

TEST(Explainer, EchoSpectralAndNestingSentences) {
    const std::string text = "alpha beta alpha gamma";
    const auto x = Explainer::build(parsed("@novel \\W"), text, {});
    const auto e = x.explain(span(0, text.size()), "r");
    const auto echo = sentences(e, "echo");
    ASSERT_EQ(echo.size(), 4u);
    EXPECT_EQ(echo[1], "count 1, occurrence 1 of 1 at the identity rung");  // no period part at 0
    EXPECT_TRUE(echo[2].starts_with("count 2, occurrence 2 of 2")) << echo[2];
    for (const explain::Reading& r : e.readings)
        if (r.token == "beta") {
            ASSERT_EQ(r.values.size(), 4u);
            EXPECT_EQ(r.values[2], (std::pair<std::string, std::string>{"period", ""}));
        }

    // A field with no frames reads as zeros.
    auto y = Explainer::build(parsed("\\F{entropy>0.5}"), text, {});
    y.spectrum = spectral::SpectralField{};
    EXPECT_EQ(sentences(y.explain(span(0, 5), "r"), "spectral"),
              std::vector<std::string>{"entropy 0.00, period 0 (strength 0.00), novelty 0.00, texture mixed"});

    const std::string code = "f(a, (b)) = c";
    const auto z = Explainer::build(parsed("@nested>0 \\W"), code, {});
    const auto nest = sentences(z.explain(span(0, code.size()), "r"), "nesting");
    EXPECT_EQ(nest, (std::vector<std::string>{"depth 0", "depth 0", "depth 1", "depth 1", "depth 1", "depth 2",
                                              "depth 1", "depth 0", "depth 0", "depth 0"}));
}

TEST(Explainer, PhaseAnchorReadingComesBeforeThePeriodReading) {
    const std::string text = "a 1\nb 2\nc 3\nd 4\n";
    const auto x = Explainer::build(parsed("@phase:0 \\W @phase:0#1 \\W @phase:0#9"), text, {});
    const auto e = x.explain(span(0, 3), "r");
    EXPECT_EQ(sentences(e, "phase"),
              (std::vector<std::string>{"phase 0", "phase 0 of the 2-token period", "no live period #9", "phase 1",
                                        "phase 1 of the 2-token period", "no live period #9"}));
}

TEST(Explainer, JoinSentences) {
    auto other = std::make_shared<ast::OtherInput>();
    other->name = "users";
    other->bytes = "Alice, bob";
    other->tokens = lexer::lex(other->bytes);
    auto punct = std::make_shared<ast::OtherInput>();
    punct->name = "marks";
    punct->bytes = "; , ( )";
    punct->tokens = lexer::lex(punct->bytes);

    const auto tree_with = [](std::shared_ptr<ast::OtherInput> input, orbit::OrbitGroup group) {
        ast::Pattern::Concat c;
        c.items.push_back(ast::Pattern(ast::Pattern::Anchor{ast::AnchorKind(ast::AnchorKind::Joined{input, false, group})}));
        c.items.push_back(ast::Pattern(ast::Pattern::Atom{ast::Atom(ast::Atom::Any{})}));
        return ast::Pattern(std::move(c));
    };
    const std::string text = "alice carol ;";
    const auto identity = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity);
    const auto casefold = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case);

    const auto x = Explainer::build(tree_with(other, identity), text, {});
    EXPECT_EQ(sentences(x.explain(span(0, text.size()), "r"), "join"),
              (std::vector<std::string>{"absent from users at the identity rung", "absent from users at the identity rung",
                                        "unkeyed"}));

    const auto y = Explainer::build(tree_with(other, casefold), "Alice", {});
    const auto key = orbit::canonical("Alice", casefold);
    ASSERT_NE(key, "Alice");
    EXPECT_EQ(sentences(y.explain(span(0, 5), "r"), "join"),
              std::vector<std::string>{"occurs in users at the case rung, keyed " + key});

    // Only punctuation in the second input: no keys, so nothing occurs in it.
    const auto z = Explainer::build(tree_with(punct, identity), text, {});
    ASSERT_EQ(z.joins.size(), 1u);
    EXPECT_TRUE(z.joins[0].keys.empty());
    EXPECT_EQ(sentences(z.explain(span(0, 5), "r"), "join"),
              std::vector<std::string>{"absent from marks at the identity rung"});
}

TEST(ExplainRoute, NamesTheRungAndLeavesTheRecorderUnheld) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* route;
    };
    const Case cases[] = {
        {"\"error\"", "an error here", "a route, not the engine"},
        {"\\W \\N", "a 1 b c 2", "a route, not the engine"},
        // Windows lexed from each occurrence of the opening word.
        {"\"user\" \\W", "user alice 42 failed; user bob 7 ok\n", "a route, not the engine"},
        {"\\W \\N+", "user 42 7 failed; user bob 7 ok\n", "the single-pass engine over a whole lex"},
        {"@novel \\W", "alpha beta alpha", "the set engine over a whole lex"},
    };
    for (const Case& c : cases) {
        const auto p = compiled::compile(parsed(c.pattern), {});
        EXPECT_EQ(explain::route_of(*p, c.text), c.route) << c.pattern;
        EXPECT_FALSE(trace::recording()) << c.pattern;
    }
    EXPECT_EQ(trace::scan_route({{"routed_first", "x", 1}}), "no route recorded");

    // The whole road: the match a scan found, explained with its route.
    const std::string text = "user alice 42 failed";
    const auto p = compiled::compile(parsed("\"user\" \\W \\M{>=1}"), {});
    const auto matches = compiled::all(*p, text);
    ASSERT_EQ(matches.size(), 1u);
    const auto e = explain::explain_match(*p, text, matches[0]);
    EXPECT_EQ(e.tokens.size(), 3u);
    EXPECT_EQ(sentences(e, "magnitude"), (std::vector<std::string>{"2.00", "2.32", "1.62"}));
    EXPECT_FALSE(e.route.empty());
    EXPECT_FALSE(trace::recording());
}

TEST(ExplainRoute, ExplanationsOnManyThreadsAgreeWithOneAtATime) {
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "GET /item/" + std::to_string(i) + " " + (i % 7 ? "200 " : "500 ") + std::to_string(i * 13 % 997) + "ms\n";
    std::vector<std::shared_ptr<const compiled::CompiledPattern>> patterns;
    for (const char* source : {"@shape:rare \\W+", "\\M{>+1}", "\\M{>+1:regime}", "@novel \\N", "\\N"})
        patterns.push_back(compiled::compile(parsed(source), {}));
    std::vector<std::pair<size_t, engine::Match>> jobs;
    for (size_t p = 0; p < patterns.size(); ++p) {
        const auto matches = compiled::all(*patterns[p], log);
        for (size_t k = 0; k < matches.size() && k < 3; ++k) jobs.emplace_back(p, matches[k]);
    }
    ASSERT_GE(jobs.size(), 6u);
    std::vector<explain::Explanation> serial, parallel(jobs.size());
    for (const auto& [p, m] : jobs) serial.push_back(explain::explain_match(*patterns[p], log, m));
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs.size(); ++j)
        threads.emplace_back([&, j] { parallel[j] = explain::explain_match(*patterns[jobs[j].first], log, jobs[j].second); });
    for (std::thread& t : threads) t.join();
    for (size_t j = 0; j < jobs.size(); ++j) {
        EXPECT_EQ(parallel[j].tokens, serial[j].tokens) << j;
        EXPECT_EQ(parallel[j].guards, serial[j].guards) << j;
        EXPECT_EQ(parallel[j].route, serial[j].route) << j;  // only explanations ran: each saw its own
        ASSERT_EQ(parallel[j].readings.size(), serial[j].readings.size()) << j;
        for (size_t r = 0; r < serial[j].readings.size(); ++r)
            EXPECT_EQ(parallel[j].readings[r].text, serial[j].readings[r].text) << j;
    }
    EXPECT_FALSE(trace::recording());
}

}  // namespace

}  // namespace test_explain
