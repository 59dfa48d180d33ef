// Unfielded inference: alignment into columns, slots and their narrowing, spelling, the greedy
// range choice, verification, and a property test over examples drawn from random patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "infer/infer.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "scan/scan.h"

namespace test_infer {

namespace {

using namespace vesk::infer;
using vesk::token::BracketKind;
using vesk::token::TokenKind;

std::vector<Column> columns_of(const std::vector<std::string>& examples) {
    std::vector<std::vector<Tok>> toks;
    for (const std::string& e : examples) toks.push_back(significant_toks(e));
    std::vector<Column> cols;
    for (const Tok& t : toks[0]) cols.push_back(Column::make(examples.size(), 0, t));
    for (size_t x = 1; x < examples.size(); ++x) cols = fold(std::move(cols), x, toks[x], examples.size());
    return cols;
}

// A column as "kinds|texts|literal": texts with "_" for absent entries.
std::string show(const Column& c) {
    std::string out;
    for (TokenKind k : c.kinds) out += std::to_string(static_cast<int>(k.tag)) + ",";
    out += "|";
    for (const auto& t : c.texts) out += (t ? *t : "_") + ",";
    out += "|" + c.literal.value_or("-");
    return out;
}

std::vector<std::string> shown(const std::vector<Column>& cols) {
    std::vector<std::string> out;
    for (const Column& c : cols) out.push_back(show(c));
    return out;
}

std::string inferred(std::vector<std::string> examples, std::vector<std::string> against = {}) {
    InferResult<Inferred> r = infer_against(examples, against);
    return r ? r->source : "error " + r.error().message();
}

// ---- Columns ----------------------------------------------------------------------------------

TEST(InferColumns, AlignmentCases) {
    const std::string N = "0,", W = "1,", P = "25,";
    struct Case {
        std::vector<std::string> examples;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        // Identical examples: one literal column per token, every entry present.
        {{"a 1 b", "a 1 b"}, {W + "|a,a,|a", N + "|1,1,|1", W + "|b,b,|b"}},
        // A missing middle token leaves an absent entry.
        {{"a 1 b", "a b"}, {W + "|a,a,|a", N + "|1,_,|1", W + "|b,b,|b"}},
        // A gap of one column and two tokens: the column takes the first token whatever its kind,
        // the second becomes a new column after it.
        {{"a 5 b", "a x y b"}, {W + "|a,a,|a", N + W + "|5,x,|-", W + "|_,y,|y", W + "|b,b,|b"}},
        // On equal scores the pair wins: the lone column pairs with the last like token.
        {{"a", "b c"}, {W + "|_,b,|b", W + "|a,c,|-"}},
        // Among equal pairings the one that keeps the literal wins.
        {{"k 1", "x k"}, {W + "|_,x,|x", W + "|k,k,|k", N + "|1,_,|1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(columns_of(c.examples)), c.columns) << c.examples[1];
}

TEST(InferColumns, BracketsPairOnlyWithTheSameBracket) {
    // "(" and "[" never pair on the table; the gap then joins them by position.
    std::vector<Column> cols = columns_of({"( x", "[ x"});
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].kinds, (std::vector<TokenKind>{TokenKind::Open(BracketKind::Paren),
                                                      TokenKind::Open(BracketKind::Square)}));
    // Words pair by tag alone, whatever their text.
    EXPECT_EQ(columns_of({"a", "b"}).size(), 1u);
}

// The plain road of one fold: the whole table of scores (tokens paired with a column of their
// kind, then those of equal text), traced back from the last cell, preferring a pair that
// realises the cell's score, then skipping the column on ties; the gap between two pairs joins
// its unpaired columns and tokens by position.
std::vector<Column> fold_by_whole_table(std::vector<Column> columns, size_t example, const std::vector<Tok>& toks,
                                        size_t count) {
    using Score = std::pair<uint32_t, uint32_t>;
    const size_t m = columns.size(), n = toks.size();
    std::vector<std::vector<Score>> cell(m + 1, std::vector<Score>(n + 1));
    auto diagonal = [&](size_t i, size_t j) {
        const Score& b = cell[i - 1][j - 1];
        const bool same = columns[i - 1].literal && *columns[i - 1].literal == toks[j - 1].text;
        return Score{b.first + 1, b.second + (same ? 1 : 0)};
    };
    for (size_t i = 1; i <= m; ++i)
        for (size_t j = 1; j <= n; ++j) {
            const Score best = std::max(cell[i][j - 1], cell[i - 1][j]);
            cell[i][j] = best;
            if (columns[i - 1].holds(toks[j - 1].kind) && !(diagonal(i, j) < best)) cell[i][j] = diagonal(i, j);
        }
    std::vector<std::pair<int, int>> steps;  // (column or -1, token or -1)
    for (size_t i = m, j = n; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && columns[i - 1].holds(toks[j - 1].kind) && cell[i][j] == diagonal(i, j))
            steps.emplace_back(--i, --j);
        else if (i > 0 && (j == 0 || cell[i - 1][j] >= cell[i][j - 1]))
            steps.emplace_back(--i, -1);
        else
            steps.emplace_back(-1, --j);
    }
    std::reverse(steps.begin(), steps.end());
    std::vector<Column> out;
    std::vector<int> gap_columns, gap_tokens;
    auto flush = [&] {
        for (size_t k = 0; k < gap_columns.size(); ++k) {
            if (k < gap_tokens.size()) columns[gap_columns[k]].absorb(example, toks[gap_tokens[k]]);
            out.push_back(columns[gap_columns[k]]);
        }
        for (size_t k = gap_columns.size(); k < gap_tokens.size(); ++k)
            out.push_back(Column::make(count, example, toks[gap_tokens[k]]));
        gap_columns.clear();
        gap_tokens.clear();
    };
    for (const auto& [c, t] : steps) {
        if (c >= 0 && t >= 0) {
            flush();
            columns[c].absorb(example, toks[t]);
            out.push_back(columns[c]);
        } else if (c >= 0) {
            gap_columns.push_back(c);
        } else {
            gap_tokens.push_back(t);
        }
    }
    flush();
    return out;
}

// The fold keeps two rows of scores and two bits a cell; it must align exactly as the whole table.
TEST(InferColumns, FoldAgreesWithTheWholeTable) {
    std::mt19937 rng(69);
    const char* words[] = {"a", "b", "GET", "7", "42", "10.0.0.1", "x=1", "(", ")", ":", "2026-12-03", "ok"};
    auto line = [&](size_t len) {
        std::string out;
        for (size_t k = 0; k < len; ++k) out += std::string(words[rng() % std::size(words)]) + " ";
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const size_t count = 2 + rng() % 3;
        std::vector<std::vector<Tok>> toks;
        for (size_t x = 0; x < count; ++x) toks.push_back(significant_toks(line(rng() % 14)));
        if (toks[0].empty()) continue;
        std::vector<Column> fast, plain;
        for (const Tok& t : toks[0]) fast.push_back(Column::make(count, 0, t));
        plain = fast;
        for (size_t x = 1; x < count; ++x) {
            fast = fold(std::move(fast), x, toks[x], count);
            plain = fold_by_whole_table(std::move(plain), x, toks[x], count);
            ASSERT_EQ(shown(fast), shown(plain)) << "round " << round << " example " << x;
        }
    }
}

// ---- Slots and ranges -------------------------------------------------------------------------

TEST(InferSlots, NumericBand) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"1234", "1567", "1000..1999"}, {"5", "1234", "0..1999"}, {"42", "47", "40..49"},
        {"7", "12", "0..19"},           {"0", "9", "0..9"},
    };
    for (auto [lo, hi, band] : cases) EXPECT_EQ(numeric_band(lo, hi), band) << lo << " " << hi;
}

TEST(InferSlots, RangeOfEachKind) {
    struct Case {
        TokenKind kind;
        std::vector<std::string> texts;
        std::optional<std::string> clause;
    };
    const Case cases[] = {
        {TokenKind::Number, {"7.0", "12"}, "0..19"},
        {TokenKind::Number, {"007", "12"}, "0..19"},
        {TokenKind::Number, {"1.5", "2"}, std::nullopt},
        {TokenKind::Number, {"-3", "4"}, std::nullopt},
        {TokenKind::Ip, {"10.1.2.3", "10.200.0.1"}, "in:10.0.0.0/8"},
        {TokenKind::Ip, {"192.168.1.7", "192.168.1.7"}, "in:192.168.1.7/32"},
        {TokenKind::Ip, {"fe80::1", "fe80::2"}, "in:fe80::/126"},
        {TokenKind::Ip, {"10.0.0.1", "::1"}, std::nullopt},  // the families differ
        {TokenKind::Ip, {"::1", "10.0.0.1"}, std::nullopt},
        {TokenKind::Ip, {"10.0.0.1", "nope"}, std::nullopt},
        {TokenKind::Timestamp, {"2024-03-07T10:00:00Z", "2024-03-07T10:30:00Z"}, "year=2024,month=3,day=7,hour=10"},
        {TokenKind::Timestamp, {"2024-03-07", "2024-03-09"}, "year=2024,month=3"},
        {TokenKind::Timestamp, {"2024-03-07", "2024-05-07"}, "year=2024"},
        {TokenKind::Timestamp, {"2024-03-07", "2023-03-07"}, std::nullopt},
        {TokenKind::Timestamp, {"Mar  7 10:00:01", "Mar  7 10:00:02"}, std::nullopt},  // no year
        {TokenKind::Version, {"1.2.3", "1.2.9"}, "major=1,minor=2"},
        {TokenKind::Version, {"1.2.3", "1.4"}, "major=1"},
        {TokenKind::Version, {"1", "1.4"}, "major=1"},
        {TokenKind::Version, {"1.2", "2.2"}, std::nullopt},
        {TokenKind::Word, {"a", "b"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(range_of(c.kind, c.texts), c.clause) << c.texts[0] << " " << c.texts[1];
}

TEST(InferSlots, SlotsFromColumns) {
    using vesk::orbit::OrbitGroup;
    // Letter case alone differs: an orbit narrowing on the first example's canonical text.
    std::vector<Slot> s = slots_of(columns_of({"Hello x", "hello x"}));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].narrowing, (Narrowing{Narrowing::Orbit{"hello", OrbitGroup::of(OrbitGroup::Tag::Case)}}));
    EXPECT_EQ(s[1].literal, "x");

    // A position some example lacks is variable, optional and never narrowed, even with one text.
    s = slots_of(columns_of({"a 1 b", "a b"}));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_FALSE(s[1].literal);
    EXPECT_FALSE(s[1].narrowing);
    EXPECT_EQ(std::pair(s[1].min, s[1].max), std::pair(0u, 1u));

    // Like variable columns merge with counts; a literal column keeps two runs apart.
    s = slots_of(columns_of({"a b c", "d e f g"}));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::pair(s[0].min, s[0].max), std::pair(3u, 4u));
    s = slots_of(columns_of({"a = b", "c = d"}));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].literal, "=");
}

// ---- Spelling ---------------------------------------------------------------------------------

TEST(InferSpelling, SlotsAndAnchoring) {
    const TokenKind N = TokenKind::Number, W = TokenKind::Word, O = TokenKind::Open(BracketKind::Paren);
    auto var = [](std::vector<TokenKind> k, uint32_t min = 1, uint32_t max = 1) {
        return Slot{std::move(k), std::nullopt, std::nullopt, min, max};
    };
    Slot ranged = var({N});
    ranged.narrowing = Narrowing{Narrowing::Range{"1000..1999"}};
    Slot two_kinds_ranged = var({N, W});
    two_kinds_ranged.narrowing = ranged.narrowing;
    Slot orbit = var({W});
    orbit.narrowing = Narrowing{Narrowing::Orbit{"get", vesk::orbit::OrbitGroup::of(vesk::orbit::OrbitGroup::Tag::Case)}};
    const std::pair<Slot, std::string> cases[] = {
        {Slot{{W}, "say \"hi\" \\o/", std::nullopt, 1, 1}, R"("say \"hi\" \\o/")"},
        {ranged, R"(\N{1000..1999})"},
        {two_kinds_ranged, R"([\N \W])"},
        {var({O, N}), "."},
        {orbit, R"((?orbit:case "get"))"},
        {var({TokenKind::Uuid}), R"(\{uuid})"},
        {var({W}, 2, 2), R"(\W{2})"},
        {var({W}, 1, 2), R"(\W{1,2})"},
        {var({W}, 0, 1), R"(\W?)"},
    };
    for (const auto& [slot, text] : cases) EXPECT_EQ(slot.spelled(), text);

    const std::pair<std::vector<Slot>, std::string> anchors[] = {
        {{var({W})}, R"(^ $ \W)"},
        {{var({W}), var({N})}, R"(^ \W $ \N)"},
        {{var({W}), var({N}, 2, 3)}, R"(^ \W \N{1,2} $ \N)"},
        {{var({W}, 2, 2)}, R"(^ \W $ \W)"},
        {{var({W}), Slot{{TokenKind::Quoted}, "\"a b\"", std::nullopt, 1, 1}}, R"(^ \W $ "\"a b\"")"},
    };
    for (const auto& [slots, text] : anchors) EXPECT_EQ(anchored_source(slots), text);
}

TEST(InferSpelling, ErrorMessagesNameTheExampleAndWhatFailed) {
    // Examples and counter-examples are counted from 1, as a reader counts the list they gave.
    const std::pair<InferError, std::string> cases[] = {
        {InferError{InferError::TooFew{1}},
         "infer needs two or more examples to tell what stays from what varies; it was given 1"},
        {InferError{InferError::Empty{2}}, "example 3 holds no token to build a pattern from"},
        {InferError{InferError::Unparsed{R"(\N "a)", "unterminated string"}},
         R"(the inferred pattern `\N "a` does not parse: unterminated string)"},
        {InferError{InferError::Unverified{3, R"(\W)"}}, R"(the inferred pattern `\W` does not match example 4 whole)"},
        {InferError{InferError::Matched{0, R"("id" \N)"}},
         R"(the inferred pattern `"id" \N` still matches counter-example 1; nothing the examples have in common )"
         "tells them apart"},
        {InferError{InferError::TooLong{1, 20000, 20000}},
         "example 2 has 20000 tokens to align with the 20000 columns of the examples before it, more than the "
         "268435456 token pairs infer aligns; give shorter examples, such as the part of each line that matters"},
    };
    for (const auto& [e, text] : cases) {
        EXPECT_EQ(e.message(), text);
        // No debug dump: no variant name, no braces around fields.
        EXPECT_EQ(e.message().find(" { "), std::string::npos);
    }
}

// ---- The driver -------------------------------------------------------------------------------

TEST(InferDriver, RangesOnlyWhereCounterExamplesForceThem) {
    const std::tuple<std::vector<std::string>, std::vector<std::string>, std::string> cases[] = {
        {{"id 1234", "id 1567"}, {}, R"("id" \N)"},
        {{"id 1234", "id 1567"}, {"id 2000"}, R"("id" \N{1000..1999})"},
        {{"id 1234", "id 1567"},
         {"id 1500"},
         "error the inferred pattern `\"id\" \\N` still matches counter-example 1; nothing the examples have "
         "in common tells them apart"},
        {{"id 1234", "id 1567"},
         {"x", "id 1500"},
         "error the inferred pattern `\"id\" \\N` still matches counter-example 2; nothing the examples have "
         "in common tells them apart"},
        // Two ranges that each part the counter-example: only the earlier slot's is applied.
        {{"1 10.0.0.1", "2 10.0.0.2"}, {"5 192.168.0.1"}, R"(\N{1..2} \I)"},
        // The second needs both, one pass at a time.
        {{"1 10.0.0.1", "2 10.0.0.2"}, {"5 10.0.0.1", "1 192.168.0.1"}, R"(\N{1..2} \I{in:10.0.0.0/30})"},
        // The range that parts the most counter-examples goes first.
        {{"1 10.0.0.1", "2 10.0.0.2"}, {"5 192.168.0.1", "1 192.168.0.1"}, R"(\N \I{in:10.0.0.0/30})"},
        {{"a 1 b", "a b"}, {}, R"("a" \N? "b")"},
        {{"  id 1  ", "id 2"}, {}, R"("id" \N)"},
        {{"id 1", "   "}, {}, "error example 2 holds no token to build a pattern from"},
        {{"id 1"}, {}, "error infer needs two or more examples to tell what stays from what varies; it was given 1"},
        {{}, {}, "error infer needs two or more examples to tell what stays from what varies; it was given 0"},
    };
    for (const auto& [examples, against, want] : cases) EXPECT_EQ(inferred(examples, against), want);
}

TEST(InferDriver, AnchoredFormIsVerified) {
    InferResult<Inferred> r = infer_against(std::vector<std::string>{"a b c", "a d e f"}, {}, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, R"("a" \W{2,3})");
    EXPECT_EQ(r->anchored, R"(^ "a" \W{1,2} $ \W)");
    // An optional last slot cannot carry the anchor: refused rather than returned unverified.
    r = infer_against(std::vector<std::string>{"a 1", "a"}, {}, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<InferError::Unverified>(r.error().kind)) << r.error().message();
    // The anchored form misses what the plain form finds inside a longer line.
    r = infer_against(std::vector<std::string>{"id 1", "id 2"}, {}, true);
    ASSERT_TRUE(r);
    auto tree = vesk::parser::parse(*r->anchored);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(vesk::engine::scan(*tree, "x id 3").empty());
    EXPECT_EQ(vesk::engine::scan(*tree, "x\nid 3\n").size(), 1u);
}

// ---- Property: a random pattern's examples ------------------------------------------------------

// Elements a random format is made of; each draws one token text per example.
struct Element {
    enum class Kind { Word, Literal, Number, Ip, OptionalWord, Punct } kind;
    std::string literal;
    uint32_t lo = 0, hi = 0;
};

std::string draw(const Element& e, std::mt19937_64& rng, bool counter) {
    static const char* kWords[] = {"red", "green", "blue", "amber", "teal", "plum"};
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    switch (e.kind) {
        case Element::Kind::Word: return kWords[pick(0, 5)];
        case Element::Kind::Literal:
        case Element::Kind::Punct: return e.literal;
        case Element::Kind::Number: return std::to_string(counter ? e.hi * 10 + pick(1, 9) : pick(e.lo, e.hi));
        case Element::Kind::Ip:
            return (counter ? "172.16." : "10.0.") + std::to_string(pick(0, 3)) + "." + std::to_string(pick(1, 200));
        case Element::Kind::OptionalWord: return pick(0, 1) ? kWords[pick(0, 5)] : "";
    }
    return "";
}

TEST(InferProperty, InferredPatternMatchesEveryExampleAndNoCounterExample) {
    std::mt19937_64 rng(0x1f3);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    size_t succeeded = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<Element> format;
        const uint32_t length = pick(1, 5);
        for (uint32_t k = 0; k < length; ++k) {
            switch (pick(0, 5)) {
                case 0: format.push_back({Element::Kind::Word, "", 0, 0}); break;
                case 1: format.push_back({Element::Kind::Literal, k % 2 ? "GET" : "user", 0, 0}); break;
                case 2: {
                    const uint32_t lo = pick(1, 5000);
                    format.push_back({Element::Kind::Number, "", lo, lo + pick(0, 300)});
                    break;
                }
                case 3: format.push_back({Element::Kind::Ip, "", 0, 0}); break;
                case 4: format.push_back({Element::Kind::OptionalWord, "", 0, 0}); break;
                default: format.push_back({Element::Kind::Punct, "=", 0, 0}); break;
            }
        }
        if (std::all_of(format.begin(), format.end(),
                        [](const Element& e) { return e.kind == Element::Kind::OptionalWord; }))
            format.push_back({Element::Kind::Word, "", 0, 0});
        auto line = [&](bool counter) {
            // A counter-example changes one value-bearing element, when the format has one.
            std::string out;
            for (const Element& e : format) {
                std::string t = draw(e, rng, counter);
                if (t.empty()) continue;
                if (!out.empty()) out += ' ';
                out += t;
            }
            return out;
        };
        std::vector<std::string> examples, against;
        const uint32_t n = pick(2, 8);
        for (uint32_t i = 0; i < n; ++i) examples.push_back(line(false));
        const uint32_t c = pick(0, 3);
        for (uint32_t i = 0; i < c; ++i) against.push_back(line(true));
        bool anchored = pick(0, 1);

        InferResult<Inferred> r = infer_against(examples, against, anchored);
        if (!r) {
            // Only two outcomes are allowed: a counter-example nothing separates, or an anchored
            // form whose last slot is optional. Either way the failure must be real.
            const InferError& e = r.error();
            if (const auto* m = std::get_if<InferError::Matched>(&e.kind)) {
                auto tree = vesk::parser::parse(m->pattern);
                ASSERT_TRUE(tree) << m->pattern;
                EXPECT_FALSE(vesk::engine::scan(*tree, against.at(m->counter)).empty()) << e.message();
            } else {
                ASSERT_TRUE(anchored && std::holds_alternative<InferError::Unverified>(e.kind)) << e.message();
                EXPECT_EQ(format.back().kind, Element::Kind::OptionalWord) << e.message();
            }
            continue;
        }
        ++succeeded;
        const std::string& source = anchored ? *r->anchored : r->source;
        auto tree = vesk::parser::parse(source);
        ASSERT_TRUE(tree) << source;
        for (const std::string& ex : examples) {
            const std::vector<Tok> toks = significant_toks(ex);
            const std::vector<vesk::engine::Span> spans = vesk::engine::scan(*tree, ex);
            const bool whole = std::any_of(spans.begin(), spans.end(), [&](const vesk::engine::Span& s) {
                return s.start == toks.front().start && s.end == toks.back().end;
            });
            EXPECT_TRUE(whole) << source << " on " << ex;
        }
        for (const std::string& ce : against) EXPECT_TRUE(vesk::engine::scan(*tree, ce).empty()) << source << " on " << ce;
    }
    EXPECT_GE(succeeded, 100u);
}

}  // namespace

}  // namespace test_infer
