// The library's unit kinds fused into a lex: the fast road (the combined pattern made once, tried
// only where a unit word follows a number, word lists compared without canonical copies) gives
// the tokens a set-engine scan of the combined pattern at every token gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/neighbours.h"
#include "lang/parser.h"
#include "scan/scan.h"
#include "scan/shaping.h"
#include "shapes/library.h"
#include "support/text_fixtures.h"
#include "token/blob_runs.h"
#include "token/lexer.h"
#include "typed/orbit.h"

namespace test_library_kinds_fuse {

namespace {

using namespace vesk;

// The plain road: every kind's pattern scanned by the set engine from every token.
lexer::TokenList fused_plainly(std::string_view text, const custom::ShapeSet& set) {
    const std::vector<spectral::Span> runs = spectral::high_entropy_runs(text);
    lexer::TokenList tokens = lexer::lex_with_shapes(text, runs, set, 0);
    std::vector<uint8_t> library_ids;
    for (const custom::PatternKind& k : library::standard().kinds) library_ids.push_back(k.id);
    const engine::shaping::KindScan every_token = [](const ast::Pattern& p, std::string_view bytes,
                                                     const lexer::TokenList& toks) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const engine::Span& s : engine::scan_tokens_from(p, bytes, toks, 0)) out.emplace_back(s.start, s.end);
        return out;
    };
    engine::shaping::fuse_pattern_kinds_with(tokens, text, set, library_ids, every_token);
    return tokens;
}

TEST(LibraryKindsFuse, AgreesWithTheSetEngineAtEveryToken) {
    const custom::ShapeSet set = *library::shapes_for(parser::parse("\\{qty}").value());
    ASSERT_FALSE(set.kinds.empty());
    std::vector<std::string> texts = {
        "",
        "heated to 300 K and then cooled to 4 K",       // a cue before, a cue after
        "K 300 K; 300 K",                                // a unit with no cue near
        "the rod is 5 m long and 2 in wide, 3 in the box",
        "TEMPERATURE rose to 310 K, Temperature 2 K",    // a case-blind cue
        "the \xE2\x84\xAA\x65lvin reading 5 K",          // a non-ASCII cue word
        "a 12 s timeout after 3 h; 4 bar pressure, 6 L of water, 7 l of milk, 9 gal fuel",
        "5 km, 3.5 KiB, 12 ms, 40 %, 7 cal burned in a workout of 2 h",
    };
    for (const char* system : {"OpenStack", "Linux", "HPC"}) {
        const std::string log = fixtures::log_sample(system);
        texts.push_back(log.substr(0, 48 * 1024));
    }
    size_t fused = 0;
    for (const std::string& text : texts) {
        const lexer::TokenList want = fused_plainly(text, set);
        const lexer::TokenList got = engine::shaping::lex_under(text, set);
        EXPECT_EQ(got, want) << text.substr(0, 80);
        for (const token::Token& t : got) fused += t.kind.tag == token::KindTag::Custom;
    }
    EXPECT_GT(fused, 10u);
}

// A unit is read only where a cue lies within reach; the fast road skips the numbers with none
// near. Cues at every distance around the edges of both looks, behind and ahead, for kinds with
// word, letter and quantity cues, and for units of several kinds at once.
TEST(LibraryKindsFuse, CuesAtTheEdgesOfTheirReachAgree) {
    const custom::ShapeSet set = *library::shapes_for(parser::parse("\\{qty}").value());
    const std::pair<const char*, const char*> cued[] = {
        {"long", "5 m"},  {"T", "300 K"},      {"heated", "4 K"}, {"3km", "2 m"},
        {"delay", "9 s"}, {"WATER", "6 l"},    {"5 s", "3 h"},    {"fuel", "2 gal"},
    };
    size_t fused = 0;
    for (const auto& [cue, unit] : cued) {
        for (size_t gap = 26; gap <= 38; ++gap) {
            std::string filler;
            for (size_t k = 0; k < gap; ++k) filler += k % 3 ? " x" : " 7";
            for (const std::string& text : {std::string(cue) + filler + " " + unit + " end",
                                            std::string("start ") + unit + filler + " " + cue,
                                            std::string(unit) + filler + " " + cue + filler + " " + unit}) {
                const lexer::TokenList got = engine::shaping::lex_under(text, set);
                EXPECT_EQ(got, fused_plainly(text, set)) << text;
                for (const token::Token& t : got) fused += t.kind.tag == token::KindTag::Custom;
            }
        }
    }
    EXPECT_GT(fused, 100u);
}

TEST(LibraryKindsFuse, TheCaseGroupComparesAsItsCanonicalForms) {
    const orbit::OrbitGroup group = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case);
    const std::pair<std::string, std::string> pairs[] = {
        {"Temperature", "temperature"}, {"TEMP", "temps"},  {"", ""},        {"a", ""},
        {"K", "k"},                     {"\xE2\x84\xAA", "k"},               // the Kelvin sign
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},          {"[x]", "[X]"}, {"x1", "X2"},
        {"\xC4\xB0", "i"},                                   {"ab\xFF", "AB\xFF"},
    };
    for (const auto& [a, b] : pairs) {
        const bool want = orbit::canonical(a, group) == orbit::canonical(b, group);
        EXPECT_EQ(engine::equal_under_group(a, b, group), want) << a << " / " << b;
        EXPECT_EQ(engine::equal_under_group(b, a, group), want) << b << " / " << a;
    }
}

}  // namespace

}  // namespace test_library_kinds_fuse
