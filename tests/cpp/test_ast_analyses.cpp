// Tree analyses, collectors, binding removal and the two engine walks, over hand-made trees.
#include <gtest/gtest.h>

#include <limits>

#include "ast_build.h"
#include "lang/nfa_analysis.h"

namespace test_ast_analyses {

using namespace astb;
using ast::AnchorKind;
using ast::Grain;

namespace {

// The largest count a size_t holds. It drives the token arithmetic to its edge, where one more
// token overflows.
constexpr size_t kMax = std::numeric_limits<size_t>::max();
using Count = std::optional<size_t>;

Pattern a1() { return kind(TokenKind::Number); }
// Bottom and top are both n, so the shortest and the longest match agree at n tokens.
Pattern many(uint64_t n) { return repeat(any(), n, n); }

}  // namespace

// The three queries share one table because none of them can be derived from another. In
// particular, takes_no_tokens is not the same as a minimum of 0: balanced and the alternation
// without branches have minimum 0 yet answer false, while the group with three edits has minimum 1
// and answers true.
TEST(TokenCounts, TableOfShapes) {
    struct Case {
        const char* what;
        Pattern p;
        bool none;
        // An empty value means there is no upper bound, which is different from 0. The top of an
        // edit group is its atoms plus its edits: 3 + 3 = 6 and 3 + 1 = 4.
        Count max;
        // For the group with one edit the smallest count is 3 - 1 = 2. With three edits it stays
        // at 1 instead of falling to 0.
        size_t min;
    } cases[] = {
        {"empty", Pattern{}, true, 0, 0},
        {"atom", any(), false, 1, 1},
        {"guard", guard("x"), true, 0, 0},
        {"anchor", anchor(AnchorKind::LineStart{}), true, 0, 0},
        {"assert", ahead(seq({any(), any()})), true, 0, 0},
        {"balanced", balanced(any()), false, std::nullopt, 0},
        {"bind", bind("x", seq({any(), any()})), false, 2, 2},
        {"field", field(2, any()), false, 1, 1},
        {"atomic", atomic(opt(any())), true, 1, 0},
        {"star", star(any()), true, std::nullopt, 0},
        {"plus", plus(any()), false, std::nullopt, 1},
        {"plus of nothing", plus(Pattern{}), true, std::nullopt, 0},
        {"opt", opt(seq({any(), any()})), true, 2, 0},
        {"repeat 0..", repeat(any(), 0, std::nullopt), true, std::nullopt, 0},
        {"repeat 2..3", repeat(any(), 2, 3), false, 3, 2},
        {"repeat 0..3", repeat(any(), 0, 3), true, 3, 0},
        // A top below the bottom reads as the bottom: a{5,3} is exactly five.
        {"repeat 5..3", repeat(any(), 5, 3), false, 5, 5},
        {"concat", seq({any(), opt(any()), anchor(AnchorKind::LineEnd{})}), false, 2, 1},
        {"concat empty", seq({}), true, 0, 0},
        {"concat of nullables", seq({opt(any()), Pattern{}}), true, 1, 0},
        {"alt", alt({any(), seq({any(), any(), any()})}), false, 3, 1},
        {"alt with empty branch", alt({any(), Pattern{}}), true, 1, 0},
        {"alt without branches", alt({}), false, 0, 0},
        {"alt with unbounded branch", alt({any(), star(any())}), true, std::nullopt, 0},
        {"edit group 3 atoms 3 edits", within({member(Atom::Any{}), member(Atom::Any{}), member(Atom::Any{})}, 3), true, 6, 1},
        {"edit group 3 atoms 1 edit", within({member(Atom::Any{}), member(Atom::Any{}), member(Atom::Any{})}, 1), false, 4, 2},
    };
    // The row's name is streamed into the failure text, since every row fails at the same source
    // line.
    for (const auto& c : cases) {
        EXPECT_EQ(c.p.takes_no_tokens(), c.none) << c.what;
        EXPECT_EQ(c.p.max_tokens(), c.max) << c.what;
        EXPECT_EQ(c.p.min_tokens(), c.min) << c.what;
    }
}

// On overflow the two ends go different ways: a top that no longer fits becomes unbounded, and a
// bottom that no longer fits stays at the largest value. Both answers remain true bounds, whereas
// a wrapped sum would claim a far too short match.
TEST(TokenCounts, OverflowMakesMaxUnboundedAndMinSaturate) {
    Pattern huge = repeat(any(), kMax, kMax);
    Pattern p = seq({huge, huge});
    // kMax is still an exact top here, so the largest value must not double as the mark for
    // "unbounded".
    EXPECT_EQ(huge.max_tokens(), kMax);
    EXPECT_EQ(p.max_tokens(), std::nullopt);
    EXPECT_EQ(p.min_tokens(), kMax);
    // 2^40 times 2^40 is 2^80, past 64 bits. Here the multiplication of nested repeats overflows,
    // where the sequence above overflowed by adding.
    Pattern product = repeat(repeat(any(), 1ull << 40, 1ull << 40), 1ull << 40, 1ull << 40);
    EXPECT_EQ(product.max_tokens(), std::nullopt);
    EXPECT_EQ(product.min_tokens(), kMax);
    // The engine's own length walk has to give up on the same two patterns, once for the sum and
    // once for the product.
    EXPECT_EQ(nfa::bounded_max_len(p), std::nullopt);
    EXPECT_EQ(nfa::bounded_max_len(product), std::nullopt);
}

TEST(AnchorQueries, FindAnchorsAnywhereTheStandardWalkReaches) {
    // An anchor inside an assertion is found by every anchor query.
    auto inside = [](AnchorKind k) { return seq({any(), ahead(opt(anchor(std::move(k))))}); };
    // The helper buries the anchor under an optional part, an assertion and a sequence, so a true
    // answer proves that the query descends through all three instead of looking at the top node.
    EXPECT_TRUE(inside(AnchorKind::ResetStart{}).mentions_reset_start());
    EXPECT_TRUE(inside(AnchorKind::Resume{}).mentions_resume());
    EXPECT_TRUE(inside(AnchorKind::InputStart{}).mentions_stream_end_anchor());
    EXPECT_TRUE(inside(AnchorKind::InputEnd{}).mentions_stream_end_anchor());
    // The end of a line is not the end of the stream. A query that accepted any anchor at all
    // would fail here.
    EXPECT_FALSE(inside(AnchorKind::LineEnd{}).mentions_stream_end_anchor());
    // The grain is part of the question: a byte seam answers for Byte and not for Token, just as
    // the ambiguity anchor below answers for Super and not for Byte.
    EXPECT_TRUE(inside(AnchorKind::Seam{Grain::Byte}).has_seam_at(Grain::Byte));
    EXPECT_FALSE(inside(AnchorKind::Seam{Grain::Byte}).has_seam_at(Grain::Token));
    EXPECT_TRUE(inside(AnchorKind::Nested{3}).has_stress());
    EXPECT_TRUE(inside(AnchorKind::Ambiguous{Grain::Super}).has_observation_at(Grain::Super));
    EXPECT_FALSE(inside(AnchorKind::Ambiguous{Grain::Super}).has_observation_at(Grain::Byte));
    EXPECT_TRUE(inside(AnchorKind::SuperStart{}).has_super());
    EXPECT_TRUE(inside(AnchorKind::SuperRole{supertoken::Role::List}).has_super());
    EXPECT_TRUE(inside(AnchorKind::Order{ast::TimeOrder::Asc}).has_order());
    EXPECT_TRUE(inside(AnchorKind::Rare{templates::Rarity{templates::Rarity::Fewer{3}}}).has_rare());
    // PhaseIn and Phase are separate kinds, and the plain phase anchor must not answer for the
    // other one.
    EXPECT_TRUE(inside(AnchorKind::PhaseIn{1, {ast::PeriodRef::Rank{1}}}).has_phase_in());
    EXPECT_FALSE(inside(AnchorKind::Phase{1}).has_phase_in());

    // Edit groups are not entered, and a plain pattern holds nothing.
    Pattern plain = seq({any(), star(lit("a")), within({member(Atom::Any{})}, 1)});
    EXPECT_FALSE(plain.mentions_reset_start());
    EXPECT_FALSE(plain.has_super());
    EXPECT_FALSE(plain.has_field_anchor());
    // A field node in the tree is enough for this query, although no anchor node is present.
    EXPECT_TRUE(seq({any(), field(2, any())}).has_field_anchor());
}

TEST(NodeQueries, GuardsFieldsAssertionsAndChoices) {
    EXPECT_TRUE(seq({any(), guard("x")}).contains_guard());
    EXPECT_FALSE(any().contains_guard());
    EXPECT_TRUE(field(1, any()).contains_field());
    // A line-start anchor counts as a field here even though the tree has no field node, so a
    // false answer rules out both.
    EXPECT_TRUE(seq({anchor(AnchorKind::LineStart{}), any()}).contains_field());
    EXPECT_FALSE(seq({any(), any()}).contains_field());

    EXPECT_TRUE(ahead(any()).has_assert());
    EXPECT_TRUE(behind(any()).has_assert());
    // The in-group look counts as an assertion like look-ahead and look-behind do. A bounded
    // forward window by itself does not.
    EXPECT_TRUE(look(any(), ast::Look{ast::Look::InGroup{1, std::nullopt}}).has_assert());
    EXPECT_FALSE(forward(any(), 3).has_assert());
    // The sub-pattern of a forward-window assertion is still walked.
    EXPECT_TRUE(forward(ahead(any()), 3).has_assert());

    // Equal bounds such as 2..2 still count as a choice, so a true answer does not mean that the
    // number of tokens can vary.
    EXPECT_TRUE(repeat(any(), 2, 2).has_choice());
    EXPECT_TRUE(alt({any(), lit("a")}).has_choice());
    // The mode decides: the default alternation is a choice, while a longest or committed one is
    // not by itself. Its branches are still walked, which is why the optional part inside the
    // longest form below turns the answer to true.
    EXPECT_FALSE(alt({any(), lit("a")}, ast::AltMode::Longest).has_choice());
    EXPECT_FALSE(alt({any(), lit("a")}, ast::AltMode::Committed).has_choice());
    EXPECT_TRUE(alt({any(), opt(lit("a"))}, ast::AltMode::Longest).has_choice());
    EXPECT_FALSE(seq({any(), bind("x", any())}).has_choice());
}

TEST(AtomQueries, SpectralRegistersWhitespaceAndBinds) {
    Atom spectral = Atom::Spectral{{ast::SpectralPred::PeriodAny{}}};
    // The spectral atom has to be found in each place tried here: alone, in the third list of a
    // class, and as a member of an edit group.
    EXPECT_TRUE(atom(spectral).has_spectral());
    EXPECT_TRUE(atom(cls({Atom::Any{}}, {}, {spectral})).has_spectral());
    EXPECT_TRUE(within({member(spectral)}, 1).has_spectral());
    EXPECT_FALSE(any().has_spectral());

    // A register read inside an edit group is seen by one query and not the other.
    Pattern edit_read = within({member(Atom::RegisterEq{"x", identity()})}, 1);
    EXPECT_FALSE(edit_read.reads_registers());
    EXPECT_TRUE(edit_read.reads_a_register());
    // Five atoms that read a register, each tried alone with the first query and inside a class
    // with the second. The literal "x" after the loop shares its text with the register name and
    // must not count as a read.
    for (Atom a : {Atom(Atom::RegisterEq{"x", identity()}), Atom(Atom::RegisterRelated{"x", typed::Relation::subnet(8)}),
                   Atom(Atom::RegisterWithin{"x", 1, identity()}), Atom(Atom::RegisterKin{"x", Grain::Token}),
                   Atom(Atom::Since{ast::Cmp::Gt, {}, "x"})}) {
        EXPECT_TRUE(seq({any(), atom(a)}).reads_registers()) << ast::debug(a);
        EXPECT_TRUE(atom(cls({Atom::Any{}, a})).reads_a_register()) << ast::debug(a);
    }
    EXPECT_FALSE(lit("x").reads_registers());

    // Whitespace can be asked for by token kind or by byte class, and both forms count, the second
    // even inside a class.
    EXPECT_TRUE(kind(TokenKind::Whitespace).reads_whitespace());
    EXPECT_TRUE(atom(cls({Atom::Byte{ast::ByteClass::Space}})).reads_whitespace());
    EXPECT_FALSE(atom(Atom::Byte{ast::ByteClass::Word}).reads_whitespace());

    // This query enters assertions, unlike collect_capture_names, which leaves out a name bound
    // inside one. A member of an edit group binds when it carries a name.
    EXPECT_TRUE(ahead(bind("x", any())).binds_anything());
    EXPECT_TRUE(within({member(Atom::Any{}, "m")}, 1).binds_anything());
    EXPECT_FALSE(within({member(Atom::Any{})}, 1).binds_anything());
}

TEST(ReadingsNeeded, ContextSpectralGravityEchoJoinsKin) {
    auto mag = [](ast::Scope s) { return Atom(Atom::Magnitude{relative(std::move(s))}); };
    // The window scope comes from a plain atom, the regime and key scopes from two members of one
    // class. The last atom compares with the fixed value 3 and adds no scope.
    Pattern p = seq({atom(mag(ast::Scope{ast::Scope::Window{}})),
                     atom(cls({mag(ast::Scope{ast::Scope::Regime{}}), Atom(Atom::KindMag{TokenKind::Number, relative(ast::Scope{ast::Scope::Key{"k"}}, false)})})),
                     atom(Atom::Magnitude{{ast::MagPred::Ge{3}}})});
    ast::ContextUses uses = p.context_uses();
    EXPECT_TRUE(uses.window && uses.regime && uses.key);
    EXPECT_FALSE(uses.phase || uses.echo || uses.enclosing || uses.phase_anchor);
    // A phase anchor is reported by a flag of its own, apart from the flag for magnitudes relative
    // to a phase.
    EXPECT_TRUE(seq({any(), anchor(AnchorKind::Phase{2})}).context_uses().phase_anchor);
    EXPECT_FALSE(any().context_uses().any());

    // The argument is added to, not reset. The entropy predicate sets the first flag, then Onset,
    // read from an edit group with zero edits, brings in the third and fourth while the first
    // stays set. The later checks use fresh values so that they see the flags of one predicate
    // alone.
    ast::SpectralNeeds needs;
    atom(Atom::Spectral{{ast::SpectralPred::EntropyLe{3}}}).spectral_needs(needs);
    EXPECT_EQ(needs, (ast::SpectralNeeds{true, false, false, false}));
    within({member(Atom::Spectral{{ast::SpectralPred::Onset{}}})}, 0).spectral_needs(needs);
    EXPECT_EQ(needs, (ast::SpectralNeeds{true, false, true, true}));
    ast::SpectralNeeds period;
    atom(Atom::Spectral{{ast::SpectralPred::PeriodEq{4}}}).spectral_needs(period);
    EXPECT_EQ(period, (ast::SpectralNeeds{false, true, false, false}));
    ast::SpectralNeeds texture;
    atom(Atom::Spectral{{ast::SpectralPred::Texture{ast::TextureClass::Code}}}).spectral_needs(texture);
    EXPECT_EQ(texture, (ast::SpectralNeeds{true, false, true, false}));

    // Kin and gravity anchors and the register form of kin all answer this query, the last one
    // also from inside a class or an edit group. The grain must match, as the final check shows.
    EXPECT_TRUE(anchor(AnchorKind::Kin{Grain::Super, "x"}).has_gravity_at(Grain::Super));
    EXPECT_TRUE(anchor(AnchorKind::Gravity{ast::GravityReading::Strain, Grain::Byte, ast::Cmp::Gt, {}}).has_gravity_at(Grain::Byte));
    EXPECT_TRUE(atom(cls({Atom::RegisterKin{"r", Grain::Token}})).has_gravity_at(Grain::Token));
    EXPECT_TRUE(within({member(Atom::RegisterKin{"r", Grain::Byte})}, 1).has_gravity_at(Grain::Byte));
    EXPECT_FALSE(within({member(Atom::RegisterKin{"r", Grain::Byte})}, 1).has_gravity_at(Grain::Token));

    auto case_group = *orbit::OrbitGroup::parse("case");
    // The first two echoes share one orbit and give a single entry. The Novel anchor names no
    // orbit and is entered under the identity, so three anchors give two groups.
    Pattern echoes = seq({anchor(AnchorKind::Echo{{ast::EchoPred::Period{}}, case_group}),
                          anchor(AnchorKind::Echo{{ast::EchoPred::Count{ast::Cmp::Gt, 2}}, case_group}),
                          anchor(AnchorKind::Novel{})});
    std::vector<orbit::OrbitGroup> groups;
    echoes.echo_orbits(groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], case_group);
    EXPECT_EQ(groups[1], identity());

    auto in1 = std::make_shared<ast::OtherInput>(ast::OtherInput{"a", "x", {}});
    auto in2 = std::make_shared<ast::OtherInput>(ast::OtherInput{"a", "x", {}});
    // A join is kept once per pair of input object and orbit. The second anchor differs from the
    // first just in its flag and is dropped; the third has another orbit and the fourth another
    // object, so 3 of the 4 remain.
    Pattern j = seq({anchor(AnchorKind::Joined{in1, true, identity()}), anchor(AnchorKind::Joined{in1, false, identity()}),
                     anchor(AnchorKind::Joined{in1, true, case_group}), anchor(AnchorKind::Joined{in2, true, identity()})});
    std::vector<std::pair<ast::SharedInput, orbit::OrbitGroup>> joins;
    j.joins(joins);
    ASSERT_EQ(joins.size(), 3u);  // equal contents in another object stay apart
    EXPECT_EQ(joins[0].first.get(), in1.get());
    EXPECT_EQ(joins[1].second, case_group);
    EXPECT_EQ(joins[2].first.get(), in2.get());

    // Entries are pairs of grain and name. The repeated byte pair collapses into one, while the
    // same name at token grain is an entry of its own.
    std::vector<std::pair<Grain, std::string>> kin;
    seq({anchor(AnchorKind::Kin{Grain::Byte, "a"}), anchor(AnchorKind::Kin{Grain::Byte, "a"}),
         anchor(AnchorKind::Kin{Grain::Token, "a"})})
        .kin_examples(kin);
    ASSERT_EQ(kin.size(), 2u);
    EXPECT_EQ(kin[1].first, Grain::Token);
}

// The result is a pointer to the first magnitude predicate found, or null when the atom has none,
// so callers must test it before use.
TEST(AtomQueries, MagnitudePredSearchesAnyThenAllThenNone) {
    Atom ge = Atom::Magnitude{{ast::MagPred::Ge{1}}};
    Atom le = Atom::KindMag{TokenKind::Number, {ast::MagPred::Le{2}}};
    Atom above = Atom::Magnitude{relative(ast::Scope{ast::Scope::Window{}})};
    EXPECT_EQ(*Atom::magnitude_pred(ge), (ast::MagPred{ast::MagPred::Ge{1}}));
    EXPECT_EQ(*Atom::magnitude_pred(le), (ast::MagPred{ast::MagPred::Le{2}}));
    EXPECT_EQ(Atom::magnitude_pred(Atom::Any{}), nullptr);
    // The first list holds no magnitude, so Le{2} from the second list is returned before Ge{1} in
    // the third is reached.
    Atom c = cls({Atom::Any{}}, {le}, {ge});
    EXPECT_EQ(*Atom::magnitude_pred(c), (ast::MagPred{ast::MagPred::Le{2}}));
    // The search goes depth first: the inner class sits in the first list, so even its third list
    // comes before the second list of the outer class. The relative predicate wins over Le{2}.
    Atom nested = cls({cls({Atom::Any{}}, {}, {above})}, {le});
    EXPECT_TRUE(Atom::magnitude_pred(nested)->is_relative());
    EXPECT_EQ(Atom::magnitude_pred(cls({Atom::Any{}})), nullptr);
}

TEST(Reach, ForwardWindowsAndBackwardAssertions) {
    // The reach is the window plus the longest match of the sub-pattern: 5 + 2 = 7.
    size_t w = 0;
    forward(seq({any(), opt(any())}), 5).widest_forward_window(w);
    EXPECT_EQ(w, 7u);
    // An unbounded sub-pattern has no longest match to add, which leaves the window's own 5.
    size_t u = 0;
    forward(star(any()), 5).widest_forward_window(u);
    EXPECT_EQ(u, 5u);
    // The argument is a running maximum. It starts at 2 and rises to 10 + 1 = 11 through the
    // enclosing assertion; the next case starts at 50 and is not lowered by 3 + 1 = 4.
    size_t nested = 2;
    seq({any(), ahead(forward(any(), 10))}).widest_forward_window(nested);
    EXPECT_EQ(nested, 11u);
    size_t kept = 50;
    forward(any(), 3).widest_forward_window(kept);
    EXPECT_EQ(kept, 50u);
    // In 64 bits kMax + 10 would wrap to 9 and pass for a tiny window, so the sum has to stop at
    // kMax.
    size_t sat = 0;
    forward(many(10), kMax).widest_forward_window(sat);
    EXPECT_EQ(sat, kMax);

    // One token of look back is covered once a mandatory token stands before it. An optional token
    // gives no such promise, as its minimum is 0, and a look back without a bound is not covered
    // by any fixed number of tokens.
    Pattern one_back = behind(any());
    EXPECT_TRUE(seq({one_back, any()}).looks_behind_from(0));
    EXPECT_FALSE(seq({any(), one_back}).looks_behind_from(0));
    EXPECT_TRUE(seq({opt(any()), one_back}).looks_behind_from(0));
    EXPECT_TRUE(seq({any(), behind(star(any()))}).looks_behind_from(0));
    // A backward assertion inside another assertion looks back from that assertion's own start.
    EXPECT_TRUE(seq({any(), any(), ahead(one_back)}).looks_behind_from(0));
    // Here the token lies inside the assertion, after its start, so it does cover the look back.
    EXPECT_FALSE(seq({any(), ahead(seq({any(), one_back}))}).looks_behind_from(0));
}

// The two queries differ in strictness and cannot stand in for each other: line anchors and a
// covered look-behind depend on the whole input but not on more than the lines of the match.
TEST(Dependence, WholeInputAndLines) {
    Pattern lines = seq({anchor(AnchorKind::LineStart{}), any(), anchor(AnchorKind::LineEnd{})});
    EXPECT_TRUE(lines.depends_on_whole_input());  // every anchor counts
    EXPECT_FALSE(lines.depends_on_more_than_its_lines());
    // Unlike the line anchors above, these three make the answer depend on text beyond the matched
    // lines.
    for (AnchorKind k : {AnchorKind(AnchorKind::ResetStart{}), AnchorKind(AnchorKind::InputStart{}), AnchorKind(AnchorKind::Novel{})}) {
        EXPECT_TRUE(seq({any(), anchor(k)}).depends_on_more_than_its_lines()) << ast::debug(k);
    }
    // Plain tokens depend on neither, even under a repetition without a top.
    EXPECT_FALSE(seq({any(), star(lit("x"))}).depends_on_whole_input());
    EXPECT_FALSE(seq({any(), star(lit("x"))}).depends_on_more_than_its_lines());
    EXPECT_TRUE(guard("x").depends_on_whole_input());
    EXPECT_TRUE(guard("x").depends_on_more_than_its_lines());
    EXPECT_TRUE(ahead(any()).depends_on_whole_input());
    EXPECT_TRUE(ahead(any()).depends_on_more_than_its_lines());
    // A forward window is not a whole-input dependence; a bounded look back after a match token is
    // not a line dependence.
    EXPECT_FALSE(forward(any(), 3).depends_on_whole_input());
    EXPECT_FALSE(forward(any(), 3).depends_on_more_than_its_lines());
    // The token in front covers the one-token look back, as in looks_behind_from. Without that
    // token, in the last check of this group, the same assertion reaches outside the match.
    EXPECT_TRUE(seq({any(), behind(any())}).depends_on_whole_input());
    EXPECT_FALSE(seq({any(), behind(any())}).depends_on_more_than_its_lines());
    EXPECT_TRUE(behind(any()).depends_on_more_than_its_lines());
    Pattern spectral = atom(Atom::Spectral{{ast::SpectralPred::Onset{}}});
    EXPECT_TRUE(spectral.depends_on_whole_input());
    EXPECT_TRUE(spectral.depends_on_more_than_its_lines());
    Pattern ctx = atom(Atom::Magnitude{relative(ast::Scope{ast::Scope::Echo{}})});
    EXPECT_TRUE(ctx.depends_on_whole_input());
    EXPECT_TRUE(ctx.depends_on_more_than_its_lines());
}

TEST(Collectors, CaptureNamesAndKinds) {
    // Names come out in the order first met: a, then b nested inside it. The second a adds
    // nothing, the name inside the assertion is left out, m belongs to an edit member, and c is
    // found under a star.
    Pattern p = seq({bind("a", bind("b", kind(TokenKind::Ip))), bind("a", any()), ahead(bind("hidden", any())),
                     within({member(Atom::Kind{TokenKind::Word}, "m"), member(Atom::Any{})}, 1),
                     star(bind("c", seq({a1()})))});
    std::vector<std::string> names;
    p.collect_capture_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "m", "c"}));

    // The entries follow the same names in the same order, and the first binding of a name decides
    // its kind.
    std::vector<std::pair<std::string, std::optional<TokenKind>>> kinds;
    p.collect_capture_kinds(kinds);
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0].second, std::nullopt);  // `a` first binds a bind: no single kind
    EXPECT_EQ(kinds[1].second, TokenKind::Ip);
    EXPECT_EQ(kinds[2].second, TokenKind::Word);
    // The register c holds a sequence of one part, which takes the kind of that part.
    EXPECT_EQ(kinds[3].second, TokenKind::Number);

    // A bind has no single kind of its own, yet the collector reports Number for the same pattern,
    // because it asks about what the bind holds.
    EXPECT_EQ(bind("x", a1()).one_kind(), std::nullopt);
    std::vector<std::pair<std::string, std::optional<TokenKind>>> through;
    bind("x", a1()).collect_capture_kinds(through);
    EXPECT_EQ(through[0].second, TokenKind::Number);
    // The kind passes through an atomic group and an alternation with one branch, and a magnitude
    // test keeps its token kind. A sequence of two parts or an optional part has no single kind,
    // even when Number is all it can match.
    EXPECT_EQ(atomic(alt({atom(Atom::KindMag{TokenKind::Percent, {ast::MagPred::Ge{1}}})})).one_kind(), TokenKind::Percent);
    EXPECT_EQ(seq({a1(), a1()}).one_kind(), std::nullopt);
    EXPECT_EQ(opt(a1()).one_kind(), std::nullopt);
    EXPECT_EQ(any().one_kind(), std::nullopt);
}

TEST(Collectors, ListRegistersFollowRepetitions) {
    struct Case {
        const char* what;
        Pattern p;
        // True when the bind sits under a repetition that can run more than once, so that one
        // match may bind the register repeatedly. A top of 1 is not enough, and 1..0 counts as
        // 1..1. Assertions under a star are entered here, while collect_capture_names skips them.
        bool listed;
    } cases[] = {
        {"opt", opt(bind("x", any())), false},
        {"star", star(bind("x", any())), true},
        {"plus", plus(seq({any(), bind("x", any())})), true},
        {"repeat 0..1", repeat(bind("x", any()), 0, 1), false},
        {"repeat 2..5", repeat(bind("x", any()), 2, 5), true},
        {"repeat 2..", repeat(bind("x", any()), 2, std::nullopt), true},
        {"repeat 1..0 reads as 1..1", repeat(bind("x", any()), 1, 0), false},
        {"assertion inside star", star(seq({any(), ahead(bind("x", any()))})), true},
        {"plain", seq({bind("x", any())}), false},
        {"edit group inside star", star(within({member(Atom::Any{}, "x")}, 1)), true},
        {"edit group outside", within({member(Atom::Any{}, "x")}, 1), false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        c.p.collect_list_registers(names);
        // Each row binds the one name x, so the size of the list is enough to tell listed from not
        // listed.
        EXPECT_EQ(names.size(), c.listed ? 1u : 0u) << c.what;
    }
}

TEST(Collectors, RegistersPerRepetition) {
    std::vector<std::vector<std::string>> lists;
    // A repetition that binds nothing still gives an entry, an empty list, so there is one list
    // per repetition and not one per repetition with binds.
    star(any()).collect_repetition_registers(lists);
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{}}));

    lists.clear();
    // The outer plus comes first and holds the names at any depth below it, then the inner star
    // gives its own list with b. The 0..1 repeat cannot run twice and gets no list, but c still
    // belongs to the plus.
    plus(seq({bind("a", any()), star(bind("b", any())), repeat(bind("c", any()), 0, 1)})).collect_repetition_registers(lists);
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"b"}}));
}

TEST(Collectors, CustomKindsOnceInFirstOrder) {
    // The ids appear as first met: 7, then 3 from the third list of a class, 9 from a magnitude
    // test in an edit group, and 1 under a bind. The second 7, inside the assertion, adds nothing.
    Pattern p = seq({kind(TokenKind::Custom(7)), atom(cls({Atom::Kind{TokenKind::Word}}, {}, {Atom::Kind{TokenKind::Custom(3)}})),
                     within({member(Atom::KindMag{TokenKind::Custom(9), {ast::MagPred::Ge{1}}})}, 0),
                     ahead(kind(TokenKind::Custom(7))), bind("x", kind(TokenKind::Custom(1)))});
    std::vector<uint8_t> ids;
    p.custom_kinds(ids);
    EXPECT_EQ(ids, (std::vector<uint8_t>{7, 3, 9, 1}));
}

TEST(Collectors, WithoutBindings) {
    // Nested binds go together, leaving the innermost pattern itself.
    EXPECT_EQ(bind("a", bind("b", a1())).without_bindings(), a1());

    // Everything except the bindings must survive: the laziness of the star, the group range and
    // flag of the look, and the bounds 2..4. The register read of x also stays although nothing
    // binds x any more, so a stripped pattern can still read registers.
    Pattern p = seq({bind("x", any()), star(bind("y", any()), ast::Greediness::Lazy),
                     look(bind("z", any()), ast::Look{ast::Look::InGroup{1, 2}}, true),
                     repeat(bind("w", any()), 2, 4), within({member(Atom::Any{}, "m")}, 1), reg_eq("x")});
    Pattern stripped = p.without_bindings();
    EXPECT_EQ(stripped, seq({any(), star(any(), ast::Greediness::Lazy), look(any(), ast::Look{ast::Look::InGroup{1, 2}}, true),
                             repeat(any(), 2, 4), within({member(Atom::Any{})}, 1), reg_eq("x")}));
    EXPECT_FALSE(stripped.binds_anything());
    std::vector<std::string> names;
    stripped.collect_capture_names(names);
    EXPECT_TRUE(names.empty());

    // A joined anchor keeps sharing its input.
    auto in = std::make_shared<ast::OtherInput>(ast::OtherInput{"a", "x", {}});
    Pattern j = bind("x", anchor(AnchorKind::Joined{in, true, identity()}));
    Pattern js = j.without_bindings();
    // The pointers are compared, not the contents: joins() tells inputs apart by object, so an
    // equal copy would count as a second input.
    EXPECT_EQ(js.as<Pattern::Anchor>()->kind.as<AnchorKind::Joined>()->other.get(), in.get());
}

// One refused part is enough to refuse the pattern, and the walk finds it under a star, a bind or
// in the third list of a class. A magnitude is refused when it is relative to a scope and accepted
// when it compares with a fixed value.
TEST(EngineWalks, SetEngineRefusals) {
    struct Case {
        const char* what;
        Pattern p;
        bool refused;
    } cases[] = {
        {"empty", Pattern{}, false},
        {"guard", guard("x"), false},
        {"plain sequence", seq({a1(), star(lit("x")), opt(any())}), false},
        {"whitespace kind", kind(TokenKind::Whitespace), true},
        {"\\s", atom(Atom::Byte{ast::ByteClass::Space}), true},
        {"\\d", atom(Atom::Byte{ast::ByteClass::Digit}), false},
        {"register kin", atom(Atom::RegisterKin{"x", Grain::Token}), true},
        {"since", atom(Atom::Since{ast::Cmp::Gt, {}, "t"}), true},
        {"relative magnitude", atom(Atom::Magnitude{relative(ast::Scope{ast::Scope::Window{}})}), true},
        {"absolute magnitude", atom(Atom::KindMag{TokenKind::Number, {ast::MagPred::Le{2}}}), false},
        {"relative kind magnitude", atom(Atom::KindMag{TokenKind::Number, relative(ast::Scope{ast::Scope::Phase{}})}), true},
        {"class with \\s member", atom(cls({Atom::Any{}}, {}, {Atom::Byte{ast::ByteClass::Space}})), true},
        {"bound inside star", star(bind("x", kind(TokenKind::Whitespace))), true},
        {"first alternation", alt({a1(), any()}), false},
        {"longest alternation", alt({a1(), any()}, ast::AltMode::Longest), true},
        {"committed alternation", alt({a1(), any()}, ast::AltMode::Committed), true},
        {"^ \\K \\G \\A \\z $", seq({anchor(AnchorKind::LineStart{}), anchor(AnchorKind::ResetStart{}), anchor(AnchorKind::Resume{}),
                                     anchor(AnchorKind::InputStart{}), anchor(AnchorKind::InputEnd{}), anchor(AnchorKind::LineEnd{})}),
         false},
        {"@super", anchor(AnchorKind::SuperStart{}), true},
        {"balanced", balanced(any()), true},
        {"assert", ahead(any()), true},
        {"field", field(1, any()), true},
        {"atomic", atomic(any()), true},
        {"edit group", within({member(Atom::Any{})}, 1), true},
    };
    for (const auto& c : cases) {
        // The flag lifts the refusal of spectral atoms, so these rows, which contain none, must
        // give the same answer for both of its values.
        EXPECT_EQ(nfa::needs_set_engine_unless(c.p, false), c.refused) << c.what;
        EXPECT_EQ(nfa::needs_set_engine_unless(c.p, true), c.refused) << c.what;
    }
    // The same pattern changes sides with the flag alone, even though its spectral atom is hidden
    // inside a class.
    Pattern spectral = seq({any(), atom(cls({Atom::Spectral{{ast::SpectralPred::PeriodAny{}}}}))});
    EXPECT_TRUE(nfa::needs_set_engine_unless(spectral, false));
    EXPECT_FALSE(nfa::needs_set_engine_unless(spectral, true));
}

TEST(EngineWalks, BoundedMaxLen) {
    struct Case {
        const char* what;
        Pattern p;
        // The longest match in tokens, or empty when there is no bound. A repeat multiplies its
        // top by its body, 3 × 2 = 6, and an edit group adds edits to atoms, 2 + 2 = 4. An
        // assertion adds 0 even with a star inside it.
        Count len;
    } cases[] = {
        {"atom", any(), 1},
        {"empty guard assert anchor", seq({Pattern{}, guard("x"), ahead(star(any())), anchor(AnchorKind::LineEnd{})}), 0},
        {"bind opt atomic", bind("x", opt(atomic(seq({any(), any()})))), 2},
        {"alt", alt({any(), seq({any(), any()})}), 2},
        {"alt without branches", alt({}), 0},
        {"alt with unbounded branch", alt({any(), plus(any())}), std::nullopt},
        {"repeat 1..3 of 2", repeat(seq({any(), any()}), 1, 3), 6},
        {"repeat 5..3 reads as 5", repeat(any(), 5, 3), 5},
        {"repeat without top", repeat(any(), 1, std::nullopt), std::nullopt},
        {"star", star(any()), std::nullopt},
        {"balanced", balanced(any()), std::nullopt},
        // Unlike max_tokens, a field atom counts as unbounded here.
        {"field", field(2, any()), std::nullopt},
        {"edit group", within({member(Atom::Any{}), member(Atom::Any{})}, 2), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(nfa::bounded_max_len(c.p), c.len) << c.what;
}

}  // namespace test_ast_analyses
