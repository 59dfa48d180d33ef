/*
 * Checks three checksum functions against fixed vectors: SHA-256 digests, the residue that a
 * bech32 or bech32m string leaves, and Luhn verdicts. The bech32 tests first cut each text into a
 * human part and 5-bit values, then feed those to the polymod, both as a pair and as one
 * hand-expanded sequence. Each failure message carries the input, its length or the changed
 * position, so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex_fixtures.h"
#include "token/checksum.h"

namespace test_checksum {

using namespace vesk;

namespace {

using fixtures::hex;

// Splits a bech32 string at its last '1' and maps the data characters to 5-bit values.
struct Bech32Parts {
    // Lower-cased, without the separator; it may itself contain '1', as in the rows with
    // "number1and".
    std::string hrp;
    // Includes the checksum characters at the end, because the residue equals the constant only
    // when they are fed too.
    std::vector<uint8_t> data;
};

// The caller must pass a string with a '1' and, after it, characters from the charset alone;
// neither is checked here.
Bech32Parts split_bech32(std::string s) {
    // The charset holds lower case, so folding has to come before the lookup. The unsigned char
    // cast keeps tolower defined where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::string charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
    // '1' is not in the charset, so the last one must be the separator: "11qqq..." has the human
    // part "1".
    size_t sep = s.rfind('1');
    Bech32Parts parts{s.substr(0, sep), {}};
    // A character's position is its value: 'q' gives 0, 'p' gives 1 and 'l' gives 31.
    for (char c : s.substr(sep + 1)) parts.data.push_back(static_cast<uint8_t>(charset.find(c)));
    return parts;
}

}  // namespace

TEST(Sha256, MatchesThePublishedAndReferenceDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Lengths around the padding boundaries: the length field fits in the last block at 55
        // bytes and needs an extra block from 56 on.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Prints the length rather than the text, since one row is a million bytes long.
    for (const auto& c : cases) EXPECT_EQ(hex(checksum::sha256(c.input)), c.digest) << c.input.size();
}

TEST(Bech32, ValidStringsLeaveTheirConstantAndOneChangedValueBreaksIt) {
    struct Case {
        const char* text;
        uint32_t constant;
    };
    const Case cases[] = {
        {"A12UEL5L", checksum::BECH32_CONST},
        {"a12uel5l", checksum::BECH32_CONST},
        {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
         checksum::BECH32_CONST},
        {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", checksum::BECH32_CONST},
        {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
         checksum::BECH32_CONST},
        {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", checksum::BECH32_CONST},
        {"?1ezyfcl", checksum::BECH32_CONST},
        {"A1LQFN3A", checksum::BECH32M_CONST},
        {"a1lqfn3a", checksum::BECH32M_CONST},
        {"an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
         checksum::BECH32M_CONST},
        {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", checksum::BECH32M_CONST},
        {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", checksum::BECH32M_CONST},
        {"?1v759aa", checksum::BECH32M_CONST},
    };
    for (const auto& c : cases) {
        Bech32Parts p = split_bech32(c.text);
        EXPECT_EQ(checksum::bech32_polymod(p.hrp, p.data), c.constant) << c.text;

        // The expanded form fed directly gives the same residue.
        std::vector<uint8_t> expanded;
        // High three bits of each character, then a zero, then the low five bits: "a" (97) expands
        // to 3, 0, 1.
        for (char ch : p.hrp) expanded.push_back(static_cast<uint8_t>(static_cast<uint8_t>(ch) >> 5));
        expanded.push_back(0);
        for (char ch : p.hrp) expanded.push_back(static_cast<uint8_t>(static_cast<uint8_t>(ch) & 31));
        expanded.insert(expanded.end(), p.data.begin(), p.data.end());
        EXPECT_EQ(checksum::bech32_polymod(expanded), c.constant) << c.text;

        for (size_t i = 0; i < p.data.size(); ++i) {
            Bech32Parts changed = p;
            // Flipping the lowest bit keeps the value within 0 to 31. The result must miss both
            // constants, so that damage to one variant cannot pass as the other.
            changed.data[i] ^= 1;
            uint32_t r = checksum::bech32_polymod(changed.hrp, changed.data);
            EXPECT_NE(r, checksum::BECH32_CONST) << c.text << " at " << i;
            EXPECT_NE(r, checksum::BECH32M_CONST) << c.text << " at " << i;
        }
    }
}

// The splitter folds 'A' to 'a', so the polymod sees a high part of 3 where the checksum was made
// with 2; the low five bits are 1 for both.
TEST(Bech32, ChecksumMadeWithTheUpperCasePartIsRejected) {
    // BIP-173's invalid example: the checksum was computed over the upper-case human part.
    Bech32Parts p = split_bech32("A1G7SGD8");
    uint32_t r = checksum::bech32_polymod(p.hrp, p.data);
    EXPECT_NE(r, checksum::BECH32_CONST);
    EXPECT_NE(r, checksum::BECH32M_CONST);
}

// For "18" the 1 is doubled, and 2 + 8 = 10 divides by ten. The empty string is refused although
// its sum would be zero, and a space is refused rather than skipped.
TEST(Luhn, AcceptsValidNumbersAndRejectsOthers) {
    struct Case {
        const char* digits;
        bool valid;
    };
    const Case cases[] = {
        {"4111111111111111", true},  {"4111111111111112", false}, {"79927398713", true},
        {"79927398710", false},      {"0", true},                 {"18", true},
        {"", false},                 {"4111 1111", false},        {"490154203237518", true},
    };
    for (const auto& c : cases) EXPECT_EQ(checksum::luhn_valid(c.digits), c.valid) << c.digits;
}

}  // namespace test_checksum
