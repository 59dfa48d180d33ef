// The per-kind field table, field and operator names, and the debug text of clause values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lang/ast.h"
#include "typed/pred.h"
#include "typed/set_data.h"

namespace test_typed_pred {

using namespace vesk;
using token::TokenKind;
using typed::Field;
using typed::ValueKind;

// Spelled names and variant names are separate strings: UuidVersion is written "version" and Claim
// is written "payload", while debug text uses the variant name. The checks on 30, 36 and 42 also
// fix the enumerators' numeric values, so adding or moving a field ahead of them fails here.
TEST(FieldTable, SpelledNamesAndVariants) {
    EXPECT_EQ(typed::name(Field::Value), "value");
    EXPECT_EQ(typed::name(Field::UuidVersion), "version");
    EXPECT_EQ(typed::variant_name(Field::UuidVersion), "UuidVersion");
    EXPECT_EQ(typed::name(Field::Claim), "payload");
    EXPECT_EQ(typed::variant_name(Field::Claim), "Claim");
    EXPECT_EQ(typed::name(Field::Match), "match");
    EXPECT_EQ(static_cast<int>(Field::Match), 42);
    EXPECT_EQ(static_cast<int>(Field::Lat), 30);
    EXPECT_EQ(static_cast<int>(Field::Header), 36);
    EXPECT_FALSE(typed::is_decoded(Field::Unit));
    EXPECT_TRUE(typed::is_decoded(Field::Header));
}

TEST(FieldTable, OperatorsSpellAsWritten) {
    const char* spelled[] = {"<", "<=", ">", ">=", "=", "!=", ":"};
    const char* names[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne", "Colon"};
    for (int i = 0; i < 7; ++i) {
        // The index doubles as the enumerator's number, so both arrays must follow the declaration
        // order of Op. The four orderings have to come first as well: 0 to 3 are orderings, while
        // 4 to 6 ("=", "!=", ":") are not.
        auto op = static_cast<typed::Op>(i);
        EXPECT_EQ(typed::spelled(op), spelled[i]);
        EXPECT_EQ(typed::variant_name(op), names[i]);
        EXPECT_EQ(typed::is_ordering(op), i < 4);
    }
}

// Lookup depends on the kind as well as the name: "in" takes a CIDR block on Ip, a quantity on
// Quantity and text on Word. Names must match exactly, so "Payload" and " value" find nothing, and
// neither does "claim", which is the variant name rather than the spelled one.
TEST(FieldTable, FieldByName) {
    struct Case {
        TokenKind kind;
        const char* name;
        // Holds nullopt when the kind has no field of that name; otherwise the field paired with
        // the type its value is read as.
        std::optional<std::pair<Field, ValueKind>> found;
    } cases[] = {
        {TokenKind::Uuid, "version", std::make_pair(Field::UuidVersion, ValueKind::Number)},
        {TokenKind::Version, "version", std::nullopt},
        {TokenKind::Version, "value", std::make_pair(Field::Value, ValueKind::Version)},
        {TokenKind::Jwt, "payload", std::make_pair(Field::Claim, ValueKind::Claims)},
        {TokenKind::Jwt, "Payload", std::nullopt},
        {TokenKind::Jwt, "claim", std::nullopt},
        {TokenKind::Jwt, "match", std::make_pair(Field::Match, ValueKind::SubMatch)},
        {TokenKind::Ip, "family", std::make_pair(Field::Family, ValueKind::Text)},
        {TokenKind::Ip, "in", std::make_pair(Field::In, ValueKind::Cidr)},
        {TokenKind::Quantity, "family", std::make_pair(Field::Family, ValueKind::Text)},
        {TokenKind::Quantity, "in", std::make_pair(Field::In, ValueKind::Quantity)},
        {TokenKind::Timestamp, "age", std::make_pair(Field::Age, ValueKind::Duration)},
        {TokenKind::ByteSize, "value", std::make_pair(Field::Value, ValueKind::Bytes)},
        {TokenKind::Cidr, "contains", std::make_pair(Field::Contains, ValueKind::Ip)},
        {TokenKind::Word, "in", std::make_pair(Field::In, ValueKind::Text)},
        {TokenKind::Word, "value", std::nullopt},
        {TokenKind::Number, " value", std::nullopt},
        {TokenKind::HexColor, "value", std::nullopt},
        {TokenKind::Custom(3), "value", std::nullopt},
        {TokenKind::Open(token::BracketKind::Paren), "len", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed::field_by_name(c.kind, c.name), c.found) << token::debug(c.kind) << " " << c.name;
    }
}

// The lists are compared as whole strings, so the order of fields within a kind matters as much as
// their presence. A kind without fields gives an empty string.
TEST(FieldTable, FieldLists) {
    EXPECT_EQ(typed::field_list(TokenKind::Url), "scheme, host, port, path, query, in");
    EXPECT_EQ(typed::field_list(TokenKind::Timestamp), "value, age, year, month, day, hour, minute, second");
    EXPECT_EQ(typed::field_list(TokenKind::Base64), "bits, texture, period, text, match");
    EXPECT_EQ(typed::field_list(TokenKind::Jwt), "payload, header, text, match");
    EXPECT_EQ(typed::field_list(TokenKind::Uuid), "version");
    EXPECT_EQ(typed::field_list(TokenKind::HexColor), "");
    EXPECT_EQ(typed::field_list(TokenKind::Custom(0)), "");
    EXPECT_EQ(typed::field_list(TokenKind::Whitespace), "");
    // Every kind's value field, where it has one, comes first.
    for (unsigned t = 0; t < token::KIND_TAG_COUNT; ++t) {
        auto fields = typed::fields_of(TokenKind{static_cast<token::KindTag>(t), 0});
        // Starting at 1 lets Value stand at index 0 and nowhere else. An empty list skips the
        // loop, because 1 is already past its size.
        for (size_t i = 1; i < fields.size(); ++i) EXPECT_NE(fields[i].field, Field::Value);
    }
}

// Classes run from 0 for Value up to 5 for Match, and sorting puts low classes first. Header and
// Claim share class 1, and so do Texture and Period in class 4.
TEST(FieldTable, CostClasses) {
    EXPECT_EQ(typed::cost_class(Field::Value), 0);
    EXPECT_EQ(typed::cost_class(Field::Header), 1);
    EXPECT_EQ(typed::cost_class(Field::Claim), 1);
    EXPECT_EQ(typed::cost_class(Field::Text), 2);
    EXPECT_EQ(typed::cost_class(Field::Bits), 3);
    EXPECT_EQ(typed::cost_class(Field::Texture), 4);
    EXPECT_EQ(typed::cost_class(Field::Period), 4);
    EXPECT_EQ(typed::cost_class(Field::Match), 5);

    // The key is just a label for reading the order back after sorting. Operator and value are the
    // same throughout, so they can't influence the result.
    auto clause = [](Field f, const char* key) { return typed::Clause{f, key, typed::Op::Eq, typed::Value::Now{}}; };
    // The classes going in are m 5, t 2, c1 1, v 0, h 1, c2 1. Sorting gives v, then c1 h c2, then
    // t and m. The three clauses of class 1 must keep their input order, so the sort has to be
    // stable.
    std::vector<typed::Clause> clauses = {clause(Field::Match, "m"), clause(Field::Text, "t"), clause(Field::Claim, "c1"),
                                          clause(Field::Value, "v"), clause(Field::Header, "h"), clause(Field::Claim, "c2")};
    typed::sort_by_cost(clauses);
    std::string order;
    // A space follows every key, which is why the expected string ends in one.
    for (const auto& c : clauses) order += c.key + " ";
    EXPECT_EQ(order, "v c1 h c2 t m ");
}

TEST(ValueDebug, EveryVariant) {
    auto ip = typed::parse_ip("10.0.0.1");
    auto ver = typed::Version::parse("1.2");
    // Stops the test before the table below dereferences either optional.
    ASSERT_TRUE(ip && ver);
    // Members are given as b, a but expected as a, b in the debug text, so the output doesn't
    // depend on insertion order.
    auto set = std::make_shared<typed::SetData>(typed::SetData::Text{{"b", "a"}, std::nullopt, true});
    auto sub = std::make_shared<const ast::Pattern>(ast::Pattern::Atom{ast::Atom::Any{}});
    struct Case {
        typed::Value v;
        std::string text;
    } cases[] = {
        {typed::Value::Num{typed::Decimal::from_i64(-3)}, "Num(Decimal { neg: true, int: \"3\", frac: \"\" })"},
        {typed::Value::Now{}, "Now"},
        {typed::Value::Ip{*ip}, "Ip(10.0.0.1)"},
        {typed::Value::Cidr{*ip, 8}, "Cidr(10.0.0.1, 8)"},
        {typed::Value::Version{*ver}, "Version(" + ver->debug() + ")"},
        {typed::Value::Text{"a\"b"}, "Text(\"a\\\"b\")"},
        {typed::Value::Family{true}, "Family(true)"},
        {typed::Value::Quantity{quantity::Family::Mass, typed::Decimal::from_i64(5)},
         "Quantity(Mass, Decimal { neg: false, int: \"5\", frac: \"\" })"},
        {typed::Value::Set{{"@s.txt", set}},
         "Set(SetRef { spec: \"@s.txt\", data: Text { members: {\"a\", \"b\"}, group: None, fold: true } })"},
        {typed::Value::Sub{{"x", sub}}, "Sub(SubRef { name: \"x\", pattern: Atom(Any) })"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed::debug(c.v), c.text);

    // TypedValue::Quantity takes the number before the family, the reverse of Value::Quantity
    // above, and the debug text follows the same order. Swapping the two layouts would break one
    // of these expectations.
    EXPECT_EQ(typed::debug(typed::TypedValue{typed::TypedValue::Quantity{typed::Decimal::from_i64(5), quantity::Family::Mass}}),
              "Quantity(Decimal { neg: false, int: \"5\", frac: \"\" }, Mass)");
    EXPECT_EQ(typed::debug(typed::TypedValue{typed::TypedValue::Family{false}}), "Family(false)");

    // Debug text shows the variant names Claim and Colon, not the spelled "payload" and ":".
    typed::TypedPred p{TokenKind::Jwt, {typed::Clause{Field::Claim, "sub", typed::Op::Colon, typed::Value::Text{"a*"}}}};
    EXPECT_EQ(typed::debug(p),
              "TypedPred { kind: Jwt, clauses: [Clause { field: Claim, key: \"sub\", op: Colon, value: Text(\"a*\") }] }");
}

}  // namespace test_typed_pred
