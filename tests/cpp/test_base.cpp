/*
 * Checks the base helpers on small fixed inputs: the result type and its panic, number narrowing,
 * quoted and standard message texts, UTF-8 decoding and validation, Unicode mappings, the thread
 * count and the chunked text buffer. The tests share no state and can run in any order. Most of
 * the text cases are spelled as raw bytes, because the expected answers turn on exactly where a
 * sequence breaks off. The buffer test is the one with an order of calls to keep: append, read in
 * place, move, then drain.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/narrow.h"
#include "base/chunked_text.h"
#include "base/panic.h"
#include "base/result.h"
#include "base/stdmsg.h"
#include "base/threads.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace test_base {

using namespace vesk;

TEST(Result, HoldsValueOrErrorEvenWhenTypesAgree) {
    // Value and error are both strings, so the type cannot tell them apart. A bare string becomes
    // the value, and err() is what marks the other as an error.
    Result<std::string, std::string> ok = std::string("v");
    Result<std::string, std::string> bad = err(std::string("e"));
    ASSERT_TRUE(ok.is_ok());
    EXPECT_EQ(ok.value(), "v");
    ASSERT_TRUE(bad.is_err());
    EXPECT_EQ(bad.error(), "e");
    EXPECT_THROW((void)bad.value(), Panic);
}

TEST(Fatal, ThrowsPanicWithTheFixedMessage) {
    try {
        fatal("a byte offset within the stored width");
        // Reached only if fatal() returns, which would otherwise let the test pass without
        // checking the message.
        FAIL();
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "a byte offset within the stored width");
    }
}

TEST(Narrow, ChecksThirtyTwoBitsAndSaturatesFloats) {
    // 2^32 - 1 is the last value that fits. One more, or a negative number, panics instead of
    // wrapping.
    EXPECT_EQ(to_u32(uint64_t{4294967295u}), 4294967295u);
    EXPECT_THROW(to_u32(uint64_t{4294967296u}), Panic);
    EXPECT_THROW(to_u32(-1), Panic);
    EXPECT_EQ(saturate_cast<int32_t>(1e20), INT32_MAX);
    EXPECT_EQ(saturate_cast<int32_t>(-1e20), INT32_MIN);
    // NaN has no nearest integer and gives 0. The next check shows that fractions are cut toward
    // zero, so -2.9 becomes -2 and not -3.
    EXPECT_EQ(saturate_cast<uint8_t>(std::nan("")), 0);
    EXPECT_EQ(saturate_cast<int64_t>(-2.9), -2);
}

// The case with an embedded zero byte passes its length of 3, since a plain literal would end at
// that byte.
TEST(DebugQuote, EscapesLikeTheStandardDebugForm) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xC2\xA0", "\"\\u{a0}\""},              // no-break space is not printable here
        {"e\xCC\x81", "\"e\\u{301}\""},           // a combining mark is escaped
        {"\xE2\x80\xA8", "\"\\u{2028}\""},        // line separator
        {"\xFF", "\"\xEF\xBF\xBD\""},             // invalid bytes read lossily
    };
    for (const auto& c : cases) EXPECT_EQ(stdmsg::debug_quote(c.in), c.out) << c.in;
}

// The quote that delimits the form is the one escaped: here the single quote gets a backslash and
// the double quote does not, the reverse of the string form.
TEST(DebugQuote, CharacterFormSharesTheEscapesWithItsOwnQuote) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'a', "'a'"},       {U'\'', "'\\''"},        {U'"', "'\"'"},      {U'\\', "'\\\\'"},
        {U'\n', "'\\n'"},   {U'\0', "'\\0'"},         {U' ', "' '"},        {U'\u00e9', "'\xC3\xA9'"},
        {U'\u0301', "'\\u{301}'"}, {U'\u00a0', "'\\u{a0}'"},
    };
    for (const auto& [c, out] : cases) EXPECT_EQ(stdmsg::debug_quote_char(c), out) << static_cast<uint32_t>(c);
}

TEST(StdMsg, FormatsTheStandardTexts) {
    // The wording is fixed, so "1 bytes" stays plural even for a count of one.
    EXPECT_EQ(stdmsg::utf8_invalid_sequence(1, 3), "invalid utf-8 sequence of 1 bytes from index 3");
    EXPECT_EQ(stdmsg::utf8_incomplete(7), "incomplete utf-8 byte sequence from index 7");
    EXPECT_EQ(stdmsg::io_error(2), "No such file or directory (os error 2)");
}

// A cut-off sequence that began correctly gives one U+FFFD for all its bytes. After ED the byte A0
// is not allowed, so the surrogate breaks at once and its three bytes give three marks.
TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"\xE2\x82z", "\xEF\xBF\xBDz"},                     // truncated 3-byte sequence: one U+FFFD
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                   // truncated at the end
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three subparts
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::decode_lossy(c.in), c.out);
}

TEST(Utf8, ValidationReportsTheStandardErrors) {
    // An empty result means the text is valid.
    EXPECT_FALSE(utf8::validate("ok \xC3\xA9"));
    auto e1 = utf8::validate("ab\x80");
    ASSERT_TRUE(e1);
    EXPECT_EQ(e1->display(), "invalid utf-8 sequence of 1 bytes from index 2");
    auto e2 = utf8::validate("ab\xE2\x82");
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2->display(), "incomplete utf-8 byte sequence from index 2");
    // The same two bytes that were incomplete at the end of the text are invalid once another byte
    // follows them, and the error then carries their length.
    auto e3 = utf8::validate("\xE2\x82z");
    ASSERT_TRUE(e3);
    EXPECT_EQ(e3->display(), "invalid utf-8 sequence of 2 bytes from index 0");
    // An encoded U+FFFD is valid input; it must not be taken for a sign of an earlier failed
    // decoding.
    EXPECT_FALSE(utf8::validate("\xEF\xBF\xBD"));
}

TEST(Unicode, PropertiesAndMappings) {
    EXPECT_TRUE(unicode::is_alphabetic(U'é'));
    EXPECT_FALSE(unicode::is_alphabetic(U'1'));
    EXPECT_TRUE(unicode::is_white_space(0x3000));
    EXPECT_TRUE(unicode::is_white_space(0x0B));
    // One character can lower to two, here i and a combining dot, so the mapping returns text and
    // not a single character.
    EXPECT_EQ(unicode::to_lower_full("\xC4\xB0"), "i\xCC\x87");  // capital I with dot above
    EXPECT_EQ(unicode::nfkd("\xEF\xAC\x81"), "fi");                // the fi ligature
    EXPECT_EQ(unicode::trim("\xE3\x80\x80 x y\t\n"), "x y");
}

TEST(Threads, AtLeastOne) { EXPECT_GE(threads::available(), 1u); }

// Appends of every size around the chunk length give back the same text, in order, read in place
// and drained, whether the text stays in its first chunk or runs over several.
TEST(ChunkedText, GivesBackWhatWasAppendedAcrossChunks) {
    using base::ChunkedText;
    // The totals cover an empty text, a short one, a chunk filled exactly, one byte more, and a
    // text over several chunks.
    for (const size_t total :
         {size_t{0}, size_t{5}, ChunkedText::CHUNK, ChunkedText::CHUNK + 1, 3 * ChunkedText::CHUNK + 7}) {
        std::string expected;
        ChunkedText text;
        for (size_t step = 1; expected.size() < total; step = step * 3 + 1) {
            // Steps grow as 1, 4, 13, 40 and so on. The remainder keeps a piece at CHUNK + 2 bytes
            // at most, so one append can be longer than a chunk, and the minimum stops the text
            // exactly at the total.
            const size_t n = std::min(step % (ChunkedText::CHUNK + 3), total - expected.size());
            // The letter depends on the length so far, so that pieces lost or out of order tend to
            // show in the comparison.
            const std::string part(n, static_cast<char>('a' + expected.size() % 26));
            expected += part;
            text += part;
        }
        EXPECT_EQ(text.size(), expected.size());
        std::string read, drained;
        // Reading in place must come before the move and the drain, and must leave the text whole
        // for them.
        text.each([&](std::string_view chunk) { read += chunk; });
        ChunkedText moved(std::move(text));
        moved.drain([&](std::string_view chunk) { drained += chunk; });
        EXPECT_EQ(read, expected) << total;
        EXPECT_EQ(drained, expected) << total;
        EXPECT_EQ(moved.size(), 0u);
    }
}

}  // namespace test_base
