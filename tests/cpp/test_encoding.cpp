#include "io/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "support/utf_fixtures.h"

namespace test_encoding {

using namespace vesk::encoding;

namespace {

using fixtures::utf16;
std::string le(std::string_view t) { return utf16(t, false); }
std::string be(std::string_view t) { return utf16(t, true); }
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

}  // namespace

TEST(EncodingMark, TableInOrder) {
    struct Case {
        std::string in;
        Mark want;
    };
    const Case cases[] = {
        {"", {Encoding::Utf8, 0}},
        {bytes({0xFF}), {Encoding::Utf8, 0}},
        {bytes({0xFF, 0xFE}), {Encoding::Utf16Le, 2}},
        {bytes({0xFE, 0xFF, 0x00}), {Encoding::Utf16Be, 2}},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), {Encoding::Utf32Le, 4}},
        {bytes({0xFF, 0xFE, 0x00}), {Encoding::Utf16Le, 2}},  // too short for the UTF-32 mark
        {bytes({0x00, 0x00, 0xFE, 0xFF}), {Encoding::Utf32Be, 4}},
        {bytes({0xEF, 0xBB, 0xBF}), {Encoding::Utf8, 3}},
        {bytes({0xEF, 0xBB}), {Encoding::Utf8, 0}},
        {"plain", {Encoding::Utf8, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(declared(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(EncodingDecode, MarkedTexts) {
    // A UTF-16LE mark and nothing behind it.
    EXPECT_EQ(decode(bytes({0xFF, 0xFE})), "");
    EXPECT_EQ(decode(bytes({0xFF, 0xFE}) + le("h\xC3\xA9llo \xF0\x9F\x98\x80")), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_EQ(decode(bytes({0xFE, 0xFF}) + be("abc") + "x"), "abc");  // odd final byte dropped
    // UTF-16LE whose first character is U+0000 reads as UTF-32LE: the four-byte mark wins.
    std::string u16_nul = bytes({0xFF, 0xFE, 0x00, 0x00}) + bytes({'A', 0, 0, 0});
    EXPECT_EQ(decode(u16_nul), "A");
    // An unpaired high surrogate behind a mark becomes U+FFFD.
    EXPECT_EQ(decode(bytes({0xFF, 0xFE, 'a', 0, 0x00, 0xD8, 'b', 0})), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode(bytes({0xFF, 0xFE, 0x00, 0xDC})), "\xEF\xBF\xBD");  // lone low surrogate
    // UTF-32BE: units that are no scalar value vanish, as does a partial final unit.
    std::string u32 = bytes({0x00, 0x00, 0xFE, 0xFF, 0, 0, 0, 'o', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xD8, 0x00, 0, 0x01,
                             0xF6, 0x00, 0, 0, 0, 'k', 0, 0});
    EXPECT_EQ(decode(u32), "o\xF0\x9F\x98\x80k");
    // A UTF-8 mark in front of invalid UTF-8: the bytes behind it, unchanged.
    EXPECT_EQ(decode(bytes({0xEF, 0xBB, 0xBF, 0xC3, 0x28, 0xFF})), bytes({0xC3, 0x28, 0xFF}));
}

TEST(EncodingDecode, UnmarkedInputIsMovedNotCopied) {
    const std::string cases[] = {
        std::string(64, 'x') + " plain UTF-8 text long enough to live on the heap",
        bytes({0xC3, 0x28, 0xFF, 0xFE, 0x41}) + std::string(60, '\x80'),  // neither UTF-8 nor UTF-16
    };
    for (const std::string& c : cases) {
        std::string in = c;
        const char* before = in.data();
        std::string out = decode(std::move(in));
        EXPECT_EQ(out, c);
        EXPECT_EQ(out.data(), before);
    }
    // Short inputs are never read as UTF-16, NUL bytes or not.
    for (std::string c : {std::string(), std::string("a"), bytes({'a', 0, 'b', 0, 'c', 0}), bytes({0, 0, 0})}) {
        EXPECT_EQ(decode(c), c);
        EXPECT_TRUE(std::holds_alternative<Unmarked>(recognized(c)));
    }
}

TEST(EncodingRecognize, BomLessUtf16) {
    struct Case {
        std::string in;
        Encoding want;
        std::string text;
    };
    const Case cases[] = {
        {le("Word"), Encoding::Utf16Le, "Word"},
        {be("Word"), Encoding::Utf16Be, "Word"},
        {le("line one\r\nline two\n"), Encoding::Utf16Le, "line one\r\nline two\n"},
        {be("name: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"), Encoding::Utf16Be,
         "name: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},  // 7 ASCII units of 13
    };
    for (const Case& c : cases) {
        Reading r = recognized(c.in);
        ASSERT_TRUE(std::holds_alternative<Decoded>(r)) << c.text;
        EXPECT_EQ(std::get<Decoded>(r).encoding, c.want) << c.text;
        EXPECT_EQ(std::get<Decoded>(r).text, c.text);
        EXPECT_EQ(decode(c.in), c.text);
    }
    // Valid UTF-8 without NUL bytes stays UTF-8 even when it would read as UTF-16 too: Привет in
    // UTF-16BE is all bytes below 0x80.
    EXPECT_TRUE(std::holds_alternative<Unmarked>(recognized("abcdefgh")));
    EXPECT_TRUE(std::holds_alternative<Unmarked>(recognized(be("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"))));
    // Without the zero high bytes of mostly-ASCII text, no reading: a Latin-1 line (it reads as
    // Han in little-endian order), UTF-8 with one NUL, text of one script with a blank or two.
    const std::string not_utf16[] = {
        "a\xF1o and\n",                                            // Latin-1, even length
        "caf\xE9 cr\xE8me br\xFBl\xE9" "e\n",                        // Latin-1
        "2026-01-02 job \xE2\x9C\x93 done" + bytes({0}) + "ok\n",     // UTF-8 with one NUL
        be("\xD0\x9F\xD1\x80\xD0\xB8 \xD0\xB2\xD0\xB5\xD1\x82"),   // При вет: 1 zero high byte of 7
        le("\xE4\xB8\xAD\xE6\x96\x87 \xE6\x96\x87\xE6\x9C\xAC"),   // 中文 文本: Han alone
        le("Word") + "x",                                          // odd length
    };
    for (const std::string& c : not_utf16) {
        EXPECT_TRUE(std::holds_alternative<Unmarked>(recognized(c))) << testing::PrintToString(c);
        EXPECT_EQ(decode(c), c);
    }
    // A marked text is declared, not decoded.
    Reading r = recognized(bytes({0xFE, 0xFF}) + be("Word"));
    ASSERT_TRUE(std::holds_alternative<Declared>(r));
    EXPECT_EQ(std::get<Declared>(r).encoding, Encoding::Utf16Be);
    EXPECT_EQ(std::get<Declared>(r).mark_len, 2u);
}

TEST(EncodingStrict, RefusesImplausibleReadings) {
    const std::string refused[] = {
        le("Wo") + bytes({0, 0}) + le("rd"),  // U+0000
        le("Word\fpage"),                     // form feed
        le("Word\xC2\x85"),                   // C1 control (NEL)
        le("12.5 + 7 = 19.5;"),               // no letter
        le("abc") + "x",                      // odd length
        le("ab") + bytes({0x00, 0xD8}) + le("cd"),  // unpaired high surrogate
        le("ab") + bytes({0x00, 0xDC}) + le("cd"),  // lone low surrogate
        le("ab") + bytes({0x00, 0xD8}),             // high surrogate at the end
    };
    for (const std::string& r : refused) EXPECT_FALSE(strict_utf16(r, unit_le)) << testing::PrintToString(r);
    // The same unpaired surrogate without a mark is not recognised: the bytes pass unchanged.
    std::string lone = le("abcd") + bytes({0x00, 0xD8}) + le("efgh");
    EXPECT_EQ(decode(lone), lone);
    EXPECT_EQ(strict_utf16(le("Tab\there\r\n"), unit_le), "Tab\there\r\n");
    EXPECT_EQ(strict_utf16(le("\xF0\x9F\x98\x80 ok"), unit_le), "\xF0\x9F\x98\x80 ok");  // surrogate pair
}

TEST(EncodingStrict, ScriptShares) {
    auto spaced = [](int cyrillic, int greek) {
        std::string t;
        for (int i = 0; i < cyrillic; ++i) t += "\xD0\xB4 ";  // д
        for (int i = 0; i < greek; ++i) t += "\xCE\xB1 ";     // α
        return t;
    };
    // From 16 counted characters on, the two largest classes together must cover 95%.
    EXPECT_TRUE(strict_utf16(le(spaced(18, 2)), unit_le));
    // Below 16, the largest class alone: 10 of 12 is under 95%.
    EXPECT_FALSE(strict_utf16(le(spaced(10, 2)), unit_le));
    EXPECT_TRUE(strict_utf16(le(spaced(10, 0)), unit_le));
    // Three classes over 20 characters: the two largest cover 18, under 95%.
    EXPECT_FALSE(strict_utf16(le(spaced(9, 9) + "\xD5\xA1 \xD5\xA1"), unit_le));
    // Punctuation, currency and CJK symbol blocks are not counted: one script remains.
    EXPECT_TRUE(strict_utf16(le("\xD0\xB4\xD0\xB4\xE2\x80\x94\xE2\x82\xAC\xE3\x80\x82"), unit_le));
    // IPA extensions (U+0250) and Thaana (U+0780) share the "other" class of their 2048-block,
    // so they count as one script, not as Latin and Arabic.
    EXPECT_TRUE(strict_utf16(le("a\xC9\x90\xC9\x90\xDE\x80\xDE\x80"), unit_le));
    EXPECT_FALSE(strict_utf16(le("a\xC9\x90\xC9\x90\xC3\xA9\xC3\xA9"), unit_le));  // other + Latin, 4 chars
    // Two Indic blocks are two classes.
    EXPECT_FALSE(strict_utf16(le("\xE0\xA4\x95\xE0\xA4\x95\xE0\xA6\x95\xE0\xA6\x95"), unit_le));
    EXPECT_TRUE(strict_utf16(le("\xE0\xA4\x95\xE0\xA4\x95\xE0\xA4\x95\xE0\xA4\x95"), unit_le));
    // Han and Kana are two classes: a short Japanese text of 3 Han and 2 Kana is refused.
    EXPECT_FALSE(strict_utf16(le("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99"), unit_le));
}

TEST(EncodingRecognize, ByteOrderOfAsciiTextByZeroBytes) {
    // Both orders read plain ASCII as text; the zero bytes decide.
    std::string le_text = le("Hello world");
    EXPECT_TRUE(strict_utf16(le_text, unit_le));
    EXPECT_TRUE(strict_utf16(le_text, unit_be));
    Reading r = recognized(le_text);
    ASSERT_TRUE(std::holds_alternative<Decoded>(r));
    EXPECT_EQ(std::get<Decoded>(r).encoding, Encoding::Utf16Le);
    r = recognized(be("Hello world"));
    ASSERT_TRUE(std::holds_alternative<Decoded>(r));
    EXPECT_EQ(std::get<Decoded>(r).encoding, Encoding::Utf16Be);
    EXPECT_EQ(std::get<Decoded>(r).text, "Hello world");
}

TEST(EncodingUnits, Utf8IsCopiedUnchecked) {
    EXPECT_EQ(decode_units(bytes({0xC3, 0x28}), Encoding::Utf8), bytes({0xC3, 0x28}));
    EXPECT_EQ(decode_units(bytes({'a', 0, 0, 0, 'b'}), Encoding::Utf32Le), "a");
    EXPECT_EQ(decode_units(bytes({0, 'a', 0, 'b', 0}), Encoding::Utf16Be), "ab");
}

TEST(EncodingRecognize, LongMixedTextDecodesWhole) {
    // Cyrillic with an emoji (a surrogate pair, another class) on mostly-ASCII lines: two classes
    // cover everything counted, and the decoded text is exactly the original.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(1000 + i) + ": \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 \xF0\x9F\x98\x80\n";
    for (bool big : {false, true}) {
        Reading r = recognized(utf16(text, big));
        ASSERT_TRUE(std::holds_alternative<Decoded>(r));
        EXPECT_EQ(std::get<Decoded>(r).encoding, big ? Encoding::Utf16Be : Encoding::Utf16Le);
        EXPECT_TRUE(std::get<Decoded>(r).text == text);
    }
}

}  // namespace test_encoding
