// Clause values and value sets: every value kind's reader and messages, set references, set
// files (encodings, comments, blank lines, bad files) and membership.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ast_build.h"
#include "shapes/custom.h"
#include "typed/values.h"

namespace test_values {

using namespace vesk;
using token::TokenKind;
using typed::Field;
using typed::Op;
using typed::Value;
using typed::ValueKind;

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test's set files, removed afterwards.
class SetFiles : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so tests running in parallel
    // processes don't share files. Clearing it first removes leftovers from an earlier run that
    // had the same id. Setting base_dir makes a relative reference such as "@hosts.txt" resolve
    // inside this folder.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vesk_values_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        shapes_.base_dir = dir_;
    }
    // Runs after a failed ASSERT too, so a failing test still cleans up its files.
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps NUL bytes, "\r\n" and UTF-16 units exactly as given. The stream closes
        // when the function returns, so the bytes are in the file before a test parses it.
        std::ofstream out(dir_ / name, std::ios::binary);
        out << bytes;
    }
    // Builds the path as error messages print it: the folder joined with the name.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    Result<Value, std::string> parse(TokenKind kind, ValueKind vk, Field field, std::string_view text,
                                     Op op = Op::Eq) const {
        // Passes shapes_ along because a value can refer outside itself: set references need its
        // base_dir and `match` needs its lets.
        return typed::parse_value(kind, vk, field, op, text, shapes_);
    }
    // The message of a value that must fail.
    std::string message(TokenKind kind, ValueKind vk, Field field, std::string_view text, Op op = Op::Eq) const {
        auto r = parse(kind, vk, field, text, op);
        // An unexpected success comes back as text in angle brackets, so the caller's comparison
        // fails and shows the value that was accepted.
        if (r.is_ok()) return "<ok " + typed::debug(r.value()) + ">";
        return r.error();
    }
    // ASSERT macros need a void function, so failures are recorded with ADD_FAILURE and an empty
    // SetRef is returned. The calling test carries on after such a failure.
    typed::SetRef set(TokenKind kind, ValueKind vk, Field field, std::string_view text) const {
        auto r = parse(kind, vk, field, text);
        if (!r) ADD_FAILURE() << r.error();
        if (!r) return {};
        // The pointer is null when the value holds another variant, for example a single number
        // where a set was expected.
        const Value::Set* s = r->as<Value::Set>();
        if (s == nullptr) ADD_FAILURE() << "not a set: " << typed::debug(r.value());
        return s ? s->set : typed::SetRef{};
    }

    fs::path dir_;
    // Each test gets a new fixture object, so declarations added to lets in one test don't reach
    // the next.
    custom::ShapeSet shapes_;
};

// Writes each code unit with its low byte first, so "g" (U+0067) becomes the bytes 67 00. With bom
// set, FF FE comes first. Surrogate pairs would pass through as two units, since nothing is
// decoded here.
std::string utf16le(std::u16string_view s, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE") : std::string();
    for (char16_t u : s) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Both helpers dereference the parse result unchecked, so they may only be given literals that
// parse.
typed::IpAddr ip(std::string_view s) { return *typed::parse_ip(s); }
typed::Decimal dec(std::string_view s) { return *typed::Decimal::parse(s); }

TEST_F(SetFiles, SingleValuesOfEveryKind) {
    struct Case {
        TokenKind kind;
        ValueKind vk;
        Field field;
        const char* text;
        const char* want;  // debug form of the value, or the message
    };
    // Numbers come out in base units: 1KiB is 1024 bytes and 2s is 2000000000 nanoseconds. Outer
    // blanks are trimmed, as in " $1_000 ". A blank text is a valid empty string for `user` but an
    // error for `port`. A claim is a number if the number reader accepts it and text otherwise, so
    // "42" is a Num while "1.5e9" stays Text.
    const Case cases[] = {
        {TokenKind::Number, ValueKind::Number, Field::Value, " $1_000 ", "Num(Decimal { neg: false, int: \"1000\", frac: \"\" })"},
        {TokenKind::Number, ValueKind::Number, Field::Value, "1,000", "\"1,000\" is not a number"},
        {TokenKind::Number, ValueKind::Number, Field::Value, "50%", "Num(Decimal { neg: false, int: \"50\", frac: \"\" })"},
        {TokenKind::ByteSize, ValueKind::Bytes, Field::Value, "1KiB", "Num(Decimal { neg: false, int: \"1024\", frac: \"\" })"},
        {TokenKind::ByteSize, ValueKind::Bytes, Field::Value, "lots", "\"lots\" is not a byte size (10B, 512KB, 1.5GiB)"},
        {TokenKind::Duration, ValueKind::Duration, Field::Value, "2s", "Num(Decimal { neg: false, int: \"2000000000\", frac: \"\" })"},
        {TokenKind::Duration, ValueKind::Duration, Field::Value, "2", "\"2\" is not a duration; write the unit: 500ms, 2s, 3h20m"},
        {TokenKind::Timestamp, ValueKind::Instant, Field::Value, "now", "Now"},
        {TokenKind::Timestamp, ValueKind::Instant, Field::Value, "NOW", "\"NOW\" is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z, 12:30)"},
        {TokenKind::Ip, ValueKind::Ip, Field::Value, "10.0.0.300", "\"10.0.0.300\" is not an IP address"},
        {TokenKind::Ip, ValueKind::Cidr, Field::In, "10.0.0.0/33", "\"10.0.0.0/33\" is not a CIDR block (10.0.0.0/8)"},
        {TokenKind::Cidr, ValueKind::Cidr, Field::Value, "10.0.0.1", "\"10.0.0.1\" is not a CIDR block (10.0.0.0/8)"},
        {TokenKind::Version, ValueKind::Version, Field::Value, "x.y", "\"x.y\" is not a version (2.0, 1.2.3-beta)"},
        {TokenKind::Quantity, ValueKind::Quantity, Field::Value, "5", "\"5\" is not a quantity; write a number and a unit: 5kg, -40°C, 3.2GHz, 40%, 1GiB, 2h"},
        {TokenKind::Ip, ValueKind::Text, Field::Family, "v6", "Family(true)"},
        {TokenKind::Ip, ValueKind::Text, Field::Family, "V4", "\"V4\" is not an address family; the families are v4 and v6"},
        {TokenKind::Quantity, ValueKind::Text, Field::Family, "mass", "Text(\"mass\")"},
        {TokenKind::Email, ValueKind::Text, Field::User, "  ", "Text(\"\")"},
        {TokenKind::Url, ValueKind::Number, Field::Port, " ", "`port` needs a value after `=`"},
        {TokenKind::Url, ValueKind::Number, Field::Port, "", "`port` needs a value after `<=`"},
        {TokenKind::Jwt, ValueKind::Claims, Field::Claim, "42", "Num(Decimal { neg: false, int: \"42\", frac: \"\" })"},
        {TokenKind::Jwt, ValueKind::Claims, Field::Claim, "1.5e9", "Text(\"1.5e9\")"},
        {TokenKind::Jwt, ValueKind::SubMatch, Field::Match, "nothing", "`match` names a declared sub-pattern; \"nothing\" is not one (declare it with `let nothing = ...`)"},
        {TokenKind::Jwt, ValueKind::SubMatch, Field::Match, "x", "`match` takes `:` `=` or `!=`, not an ordering"},
    };
    for (const Case& c : cases) {
        // The operator is derived from the expected message: rows whose text mentions "after `<=`"
        // or "not an ordering" are parsed with Le, the others with Eq. A new row that needs
        // another operator has to extend this choice.
        const Op op = std::string_view(c.want).find("after `<=`") != std::string_view::npos ||
                              std::string_view(c.want).find("not an ordering") != std::string_view::npos
                          ? Op::Le
                          : Op::Eq;
        auto r = parse(c.kind, c.vk, c.field, c.text, op);
        const std::string got = r.is_ok() ? typed::debug(r.value()) : r.error();
        EXPECT_EQ(got, c.want) << c.text;
    }
    auto block = parse(TokenKind::Ip, ValueKind::Cidr, Field::In, "::1");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->as<Value::Cidr>()->prefix, 128);
    auto q = parse(TokenKind::Quantity, ValueKind::Quantity, Field::Value, "5kg");
    ASSERT_TRUE(q);
    // Mass is held in grams, so 5kg becomes 5000.
    EXPECT_EQ(q->as<Value::Quantity>()->value, dec("5000"));
}

// Both declarations are called "p", and the lookup must pick the one added last, so a later `let`
// hides an earlier one. The blanks around the name are trimmed before the search.
TEST_F(SetFiles, SubPatternsResolveTheNewestDeclaration) {
    shapes_.lets.push_back({"p", std::make_shared<const ast::Pattern>(astb::lit("first"))});
    shapes_.lets.push_back({"p", std::make_shared<const ast::Pattern>(astb::lit("second"))});
    auto r = parse(TokenKind::Jwt, ValueKind::SubMatch, Field::Match, " p ", Op::Colon);
    ASSERT_TRUE(r) << r.error();
    const Value::Sub* sub = r->as<Value::Sub>();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->sub.name, "p");
    // Compares the patterns by content, which shows that the second declaration was chosen.
    EXPECT_EQ(*sub->sub.pattern, astb::lit("second"));
    EXPECT_EQ(sub->sub.pattern, shapes_.lets[1].pattern);  // shared, not copied
}

// The file exists for most of these references, so the refusals come from the form of the
// reference, the operator or the field's type and not from a failed read.
TEST_F(SetFiles, SetReferencesAndTheirMessages) {
    write("hosts.txt", "a\n");
    EXPECT_EQ(message(TokenKind::Url, ValueKind::Text, Field::Host, "@"), "a set needs a file after @");
    EXPECT_EQ(message(TokenKind::Url, ValueKind::Text, Field::Host, "case:@"), "a set needs a file after @");
    EXPECT_EQ(message(TokenKind::Url, ValueKind::Text, Field::Host, "nope:@x.txt"),
              "\"nope\" is not an orbit group; the groups are case, shape, notation, ip, url, time, path, fold and "
              "numeric, and every typed relation is one of the same name");
    // A value with ":@" anywhere is a set reference, never a plain text.
    EXPECT_EQ(message(TokenKind::Url, ValueKind::Text, Field::Host, "a:@b").substr(0, 4), "\"a\" ");
    // Membership has no order, so Lt is refused for a set even though `port` is a number and could
    // be compared that way with a single value.
    EXPECT_EQ(message(TokenKind::Url, ValueKind::Number, Field::Port, "@hosts.txt", Op::Lt),
              "a set takes `port:` `=` or `!=`, not an ordering");
    // The `case` group is known, but it acts on text, so it can't be combined with a field whose
    // values are numbers.
    EXPECT_EQ(message(TokenKind::Number, ValueKind::Number, Field::Value, "case:@hosts.txt"),
              "a group folds text; `value` compares in another type");
    EXPECT_EQ(message(TokenKind::Timestamp, ValueKind::Instant, Field::Value, "@hosts.txt"),
              "a set of instants is not a comparison this field makes");
    EXPECT_EQ(message(TokenKind::Jwt, ValueKind::SubMatch, Field::Match, "@hosts.txt"),
              "`match` names one declared sub-pattern, not a set");
    // The file is read before the kind is judged.
    EXPECT_EQ(message(TokenKind::Timestamp, ValueKind::Instant, Field::Value, "@absent.txt"),
              "cannot read the set " + path("absent.txt") + ": No such file or directory (os error 2)");

    auto s = set(TokenKind::Url, ValueKind::Text, Field::Host, " @hosts.txt ");
    // The stored spec is trimmed but keeps its "@".
    EXPECT_EQ(s.spec, "@hosts.txt");
}

TEST_F(SetFiles, BadFilesNameTheirPath) {
    fs::create_directories(dir_ / "folder");
    // The error numbers and their texts are those of Linux: 21 for a directory, 2 for a missing
    // file and 27 for one that is too large.
    EXPECT_EQ(message(TokenKind::Word, ValueKind::Text, Field::In, "@folder"),
              "cannot read the set " + path("folder") + ": Is a directory (os error 21)");
    EXPECT_EQ(message(TokenKind::Word, ValueKind::Text, Field::In, "@missing/x.txt"),
              "cannot read the set " + path("missing/x.txt") + ": No such file or directory (os error 2)");
    // A file too large to hold is refused before it is read (a sparse file costs no disk).
    write("huge.txt", "");
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(dir_ / "huge.txt", typed::SET_FILE_MAX_BYTES + 1);
    EXPECT_EQ(message(TokenKind::Word, ValueKind::Text, Field::In, "@huge.txt"),
              "cannot read the set " + path("huge.txt") + ": File too large (os error 27)");
    // Only regular files are read: a FIFO with no writer would block the parse for ever and a
    // device could be endless; both are refused without a read.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(message(TokenKind::Word, ValueKind::Text, Field::In, "@pipe"),
              "cannot read the set " + path("pipe") + ": not a regular file (a named pipe)");
    EXPECT_EQ(message(TokenKind::Word, ValueKind::Text, Field::In, "@/dev/zero"),
              "cannot read the set /dev/zero: not a regular file (a character device)");
    // An absolute name is used as written.
    write("abs.txt", "k\n");
    auto s = set(TokenKind::Word, ValueKind::Text, Field::In, "@" + path("abs.txt"));
    EXPECT_TRUE(s.holds_text("k"));
    // Binary bytes are read lossily: a number line shows its replacement characters.
    write("binary.txt", std::string("\x00\x01\x02\xFF\x80" "abc", 8));
    const std::string m = message(TokenKind::Number, ValueKind::Number, Field::Value, "@binary.txt");
    EXPECT_NE(m.find("is not a number"), std::string::npos) << m;
    auto text_set = set(TokenKind::Word, ValueKind::Text, Field::In, "@binary.txt");
    // The bytes contain no newline, so the whole file is one line and gives one member.
    EXPECT_EQ(std::get<typed::SetData::Text>(text_set.data->data).members.size(), 1u);
}

TEST_F(SetFiles, NumberSetsReadLinesAsValuesButNeverAsSets) {
    write("nums.txt", "# sizes\n3\n\n 1 \r\n2.50\n");
    auto s = set(TokenKind::Number, ValueKind::Number, Field::Value, "@nums.txt");
    EXPECT_EQ(std::get<typed::SetData::Nums>(s.data->data).values,
              (std::vector<typed::Decimal>{dec("1"), dec("2.5"), dec("3")}));
    EXPECT_TRUE(s.holds_num(dec("2.5")));
    // The three misses cover a gap between members (2), a value below the smallest (0) and one
    // above the largest (4), the places where a search over sorted values could go wrong at its
    // edges.
    EXPECT_FALSE(s.holds_num(dec("2")));
    EXPECT_FALSE(s.holds_num(dec("0")));
    EXPECT_FALSE(s.holds_num(dec("4")));
    // A set answers for its own type, so the text "1" isn't found although the file has a line
    // that reads 1.
    EXPECT_FALSE(s.holds_text("1"));

    write("bad.txt", "1\n2\nx\n");
    // An ordinary bad number is reported without file or line. The "@" lines below do get both.
    EXPECT_EQ(message(TokenKind::Number, ValueKind::Number, Field::Value, "@bad.txt"), "\"x\" is not a number");
    write("nested.txt", "1\n@other.txt\n");
    EXPECT_EQ(message(TokenKind::Number, ValueKind::Number, Field::Value, "@nested.txt"),
              "line 2 of " + path("nested.txt") + ": \"@other.txt\" is not a number");
    // A set file naming itself is refused, not followed.
    write("self.txt", "\n# me\n@self.txt\n");
    EXPECT_EQ(message(TokenKind::ByteSize, ValueKind::Bytes, Field::Value, "@self.txt"),
              "line 3 of " + path("self.txt") + ": \"@self.txt\" is not a number");
    write("grouped.txt", "5s\ncase:@grouped.txt\n");
    EXPECT_EQ(message(TokenKind::Duration, ValueKind::Duration, Field::Value, "@grouped.txt"),
              "line 2 of " + path("grouped.txt") + ": \"case:@grouped.txt\" is not a number");
    write("durations.txt", "1s\n500ms\n");
    auto d = set(TokenKind::Duration, ValueKind::Duration, Field::Value, "@durations.txt");
    EXPECT_TRUE(d.holds_num(dec("500000000")));
}

TEST_F(SetFiles, NetworkSetsHoldAddressesAndBlocks) {
    write("nets.txt", "10.0.0.0/8\n192.168.1.7\n2001:db8::/32\n10.1.0.0/16\n");
    auto s = set(TokenKind::Ip, ValueKind::Cidr, Field::In, "@nets.txt");
    const auto& nets = std::get<typed::SetData::Nets>(s.data->data);
    // Must be an ASSERT, since the checks below index four entries.
    ASSERT_EQ(nets.by_prefix.size(), 4u);
    // Longest prefix first; equal lengths in the order of first appearance.
    EXPECT_EQ(nets.by_prefix[0].prefix, 32);
    EXPECT_FALSE(nets.by_prefix[0].v6);
    EXPECT_EQ(nets.by_prefix[1].prefix, 32);
    EXPECT_TRUE(nets.by_prefix[1].v6);
    EXPECT_EQ(nets.by_prefix[2].prefix, 16);
    EXPECT_EQ(nets.by_prefix[3].prefix, 8);
    EXPECT_TRUE(s.holds_ip(ip("10.1.2.3")));
    EXPECT_TRUE(s.holds_ip(ip("192.168.1.7")));
    EXPECT_FALSE(s.holds_ip(ip("192.168.1.8")));
    EXPECT_TRUE(s.holds_ip(ip("2001:db8:ffff::1")));
    EXPECT_FALSE(s.holds_ip(ip("2001:db9::1")));
    EXPECT_FALSE(s.holds_ip(ip("::ffff:10.1.2.3")));
    EXPECT_TRUE(s.holds_block(ip("10.9.0.0"), 16));
    EXPECT_FALSE(s.holds_block(ip("10.0.0.0"), 7));
    EXPECT_FALSE(s.holds_block(ip("192.168.1.0"), 24));
    EXPECT_TRUE(s.holds_block(ip("192.168.1.7"), 32));

    write("bad_nets.txt", "10.0.0.0/8\nrouter\n");
    // The field here is the plain address value rather than `in`, yet its set file is read as
    // networks too, so a line may hold an address or a block.
    EXPECT_EQ(message(TokenKind::Ip, ValueKind::Ip, Field::Value, "@bad_nets.txt"),
              "line 2 of " + path("bad_nets.txt") + ": \"router\" is not an address or a block");
}

TEST_F(SetFiles, VersionAndQuantitySets) {
    write("versions.txt", "2.0\n1.2.3-beta\nv1.10\n");
    auto v = set(TokenKind::Version, ValueKind::Version, Field::Value, "@versions.txt");
    EXPECT_TRUE(v.holds_version(*typed::Version::parse("2.0.0")));
    EXPECT_TRUE(v.holds_version(*typed::Version::parse("1.10")));
    EXPECT_TRUE(v.holds_version(*typed::Version::parse("1.2.3-beta")));
    EXPECT_FALSE(v.holds_version(*typed::Version::parse("1.2.3")));
    write("bad_versions.txt", "1.0\n\nnope\n");
    EXPECT_EQ(message(TokenKind::Version, ValueKind::Version, Field::Value, "@bad_versions.txt"),
              "line 3 of " + path("bad_versions.txt") + ": \"nope\" is not a version");

    write("weights.txt", "5kg\n1 g\n2h\n");
    auto q = set(TokenKind::Quantity, ValueKind::Quantity, Field::Value, "@weights.txt");
    EXPECT_TRUE(q.holds_quantity(quantity::Family::Mass, dec("5000")));
    EXPECT_TRUE(q.holds_quantity(quantity::Family::Mass, dec("1")));
    // The probe is the base value of 120min, so the check that it equals 2h holds whatever unit
    // times are stored in.
    EXPECT_TRUE(q.holds_quantity(quantity::Family::Time, quantity::parse("120min")->base));
    // The family is part of the match: 1 is a member as a mass, from the line "1 g", but not as a
    // length.
    EXPECT_FALSE(q.holds_quantity(quantity::Family::Length, dec("1")));
    write("bad_weights.txt", "5\n");
    EXPECT_EQ(message(TokenKind::Quantity, ValueKind::Quantity, Field::Value, "@bad_weights.txt"),
              "line 1 of " + path("bad_weights.txt") + ": \"5\" is not a quantity (a number and a unit)");
}

TEST_F(SetFiles, TextSetsFoldAsTheirFieldAndGroupSay) {
    write("hosts.txt", "Example.COM\n# comment\n  \n");
    // Hosts ignore case without a group being named, while the path set below keeps it, so "/a"
    // doesn't match "/A". The field decides this.
    auto host = set(TokenKind::Url, ValueKind::Text, Field::Host, "@hosts.txt");
    EXPECT_TRUE(host.holds_text("example.com"));
    EXPECT_TRUE(host.holds_text("EXAMPLE.com"));
    write("paths.txt", "/A\n");
    auto p = set(TokenKind::Url, ValueKind::Text, Field::Path, "@paths.txt");
    EXPECT_TRUE(p.holds_text("/A"));
    EXPECT_FALSE(p.holds_text("/a"));
    write("names.txt", "Café\n");
    // The `fold` group removes accents as well as case, so "CAFE" finds the line "Café".
    auto folded = set(TokenKind::Word, ValueKind::Text, Field::In, "fold:@names.txt");
    EXPECT_TRUE(folded.holds_text("CAFE"));
    EXPECT_TRUE(folded.holds_text("café"));
    auto nets = set(TokenKind::Word, ValueKind::Text, Field::In, "subnet/16:@names.txt");
    // Without a key, a text equals only the identical text.
    EXPECT_TRUE(nets.holds_text("Café"));
    EXPECT_FALSE(nets.holds_text("cafe"));
    write("claims.txt", "Admin\n");
    // Claims can be numbers when given singly, but this set file is read as text with its case
    // kept, so "admin" misses and a number lookup gives false.
    auto claims = set(TokenKind::Jwt, ValueKind::Claims, Field::Claim, "@claims.txt");
    EXPECT_TRUE(claims.holds_text("Admin"));
    EXPECT_FALSE(claims.holds_text("admin"));
    EXPECT_FALSE(claims.holds_num(dec("1")));
}

TEST_F(SetFiles, EncodingsOfSetFiles) {
    // The byte order mark must be dropped, or the first member would start with it and "alpha"
    // wouldn't be found. The literal is split because the "a" of "alpha" is a hex digit and would
    // extend the \xBF escape.
    write("bom8.txt", "\xEF\xBB\xBF" "alpha\nbeta\n");
    auto a = set(TokenKind::Word, ValueKind::Text, Field::In, "@bom8.txt");
    EXPECT_TRUE(a.holds_text("alpha"));
    EXPECT_TRUE(a.holds_text("beta"));
    // The file has to be decoded before it is split into lines, and the carriage returns must go
    // too, or "gamma" would be stored with one at its end.
    write("bom16.txt", utf16le(u"gamma\r\ndelta\r\n", true));
    auto b = set(TokenKind::Word, ValueKind::Text, Field::In, "@bom16.txt");
    EXPECT_TRUE(b.holds_text("gamma"));
    EXPECT_TRUE(b.holds_text("delta"));
    // Without a mark, the encoding has to be recognised from the bytes themselves. The inner space
    // of "eta theta" survives because a line is one member, not a list of words.
    write("plain16.txt", utf16le(u"epsilon\nzeta\neta theta\n", false));
    auto c = set(TokenKind::Word, ValueKind::Text, Field::In, "@plain16.txt");
    EXPECT_TRUE(c.holds_text("epsilon"));
    EXPECT_TRUE(c.holds_text("eta theta"));
    // Decoding comes before the values are read, so number sets accept UTF-16 as well.
    write("nums16.txt", utf16le(u"12\n7\n", true));
    auto n = set(TokenKind::Number, ValueKind::Number, Field::Value, "@nums16.txt");
    EXPECT_TRUE(n.holds_num(dec("7")));
}

TEST_F(SetFiles, LargeSetsAnswerEveryMember) {
    std::string nums, words;
    // The numbers are the multiples of 3 from 0 to 299997 and the words run from w0 to w99999.
    for (int i = 0; i < 100000; ++i) {
        nums += std::to_string(i * 3) + "\n";
        words += "w" + std::to_string(i) + "\n";
    }
    write("big_nums.txt", nums);
    write("big_words.txt", words);
    auto n = set(TokenKind::Number, ValueKind::Number, Field::Value, "@big_nums.txt");
    auto w = set(TokenKind::Word, ValueKind::Text, Field::In, "@big_words.txt");
    // A fixed seed gives the same draws on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int k = 0; k < 2000; ++k) {
        // Draws stay between 0 and 299999. In that range the multiples of 3 are exactly the stored
        // numbers, and the words below 100000 are exactly the stored words, so both expectations
        // can be computed without a second set.
        const int i = static_cast<int>(rng() % 300000);
        EXPECT_EQ(n.holds_num(typed::Decimal::from_i64(i)), i % 3 == 0) << i;
        EXPECT_EQ(w.holds_text("w" + std::to_string(i)), i < 100000) << i;
    }
}

TEST(NetworkNumber, MasksToThePrefix) {
    EXPECT_EQ(typed::network_number(ip("10.1.2.3"), 8), typed::u128{10} << 24);
    // Prefix 0 needs care in any mask built by shifting, because a shift by the full width of the
    // type is undefined in C++.
    EXPECT_EQ(typed::network_number(ip("10.1.2.3"), 0), typed::u128{0});
    // A prefix beyond the 32 bits of an IPv4 address leaves the address whole.
    EXPECT_EQ(typed::network_number(ip("10.1.2.3"), 64), ip("10.1.2.3").as_u128());
    // With prefix 1, the topmost of the 128 bits is all that remains.
    EXPECT_EQ(typed::network_number(ip("ffff::1"), 1), typed::u128{1} << 127);
}

}  // namespace

}  // namespace test_values
