// The check-digit guards against the published examples of each standard, and the edge cases
// each guard decides by itself.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/hex_fixtures.h"
#include "shapes/library.h"

namespace test_guards {

using namespace vesk;

namespace {

using fixtures::hex;

struct Case {
    library::Guard guard;
    const char* name;
    std::string_view token;
    bool valid;
};

// clang-format off
const Case kCases[] = {
    // IBAN: the registry's examples, compact and grouped; a changed digit; a lower-case country;
    // a country outside the list; a right-looking text of the wrong length.
    {library::iban_guard, "iban", "GB82 WEST 1234 5698 7654 32", true},
    {library::iban_guard, "iban", "GB82WEST12345698765432", true},
    {library::iban_guard, "iban", "DE89 3704 0044 0532 0130 00", true},
    {library::iban_guard, "iban", "FR14 2004 1010 0505 0001 3M02 606", true},
    {library::iban_guard, "iban", "NL91 ABNA 0417 1643 00", true},
    {library::iban_guard, "iban", "BE68 5390 0754 7034", true},
    {library::iban_guard, "iban", "CH93 0076 2011 6238 5295 7", true},
    {library::iban_guard, "iban", "NO93 8601 1117 947", true},
    {library::iban_guard, "iban", "GB82 west 1234 5698 7654 32", true},   // letters inside count in any case
    {library::iban_guard, "iban", "GB82WEST12345698765433", false},
    {library::iban_guard, "iban", "DE89370400440532013001", false},
    {library::iban_guard, "iban", "gb82WEST12345698765432", false},      // the country compares exactly
    {library::iban_guard, "iban", "ZZ82WEST12345698765432", false},
    {library::iban_guard, "iban", "GB82WEST1234569876543", false},       // one short for GB
    {library::iban_guard, "iban", "GBx2WEST12345698765432", false},
    {library::iban_guard, "iban", "GB8", false},
    // ISBN: 13 digits with 978/979 and the EAN check; 10 with mod 11 and X as ten.
    {library::isbn_guard, "isbn", "978-0-306-40615-7", true},
    {library::isbn_guard, "isbn", "9780306406157", true},
    {library::isbn_guard, "isbn", "978 0 306 40615 7", true},
    {library::isbn_guard, "isbn", "978-0-306-40615-8", false},
    {library::isbn_guard, "isbn", "9770306406158", false},               // EAN-valid, but 977
    {library::isbn_guard, "isbn", "0-306-40615-2", true},
    {library::isbn_guard, "isbn", "0306406152", true},
    {library::isbn_guard, "isbn", "0-8044-2957-X", true},
    {library::isbn_guard, "isbn", "0-8044-2957-x", true},
    {library::isbn_guard, "isbn", "0-8044-2957-9", false},
    {library::isbn_guard, "isbn", "X-8044-2957-0", false},
    {library::isbn_guard, "isbn", "--", false},
    {library::isbn_guard, "isbn", "03064061", false},
    // VIN: the North American check digit in the ninth place.
    {library::vin_guard, "vin", "1M8GDM9AXKP042788", true},              // remainder 10: X
    {library::vin_guard, "vin", "11111111111111111", true},
    {library::vin_guard, "vin", "1HGCM82633A004352", true},
    {library::vin_guard, "vin", "1M8GDM9A1KP042788", false},
    {library::vin_guard, "vin", "1HGCM82633A00435", false},
    {library::vin_guard, "vin", "1HGCM82633I004352", false},             // I, O and Q never occur
    {library::vin_guard, "vin", "1hgcm82633a004352", false},
    // ISIN: letters expand to two digits before the Luhn walk.
    {library::isin_guard, "isin", "US0378331005", true},
    {library::isin_guard, "isin", "AU0000XVGZA3", true},
    {library::isin_guard, "isin", "GB0002634946", true},
    {library::isin_guard, "isin", "US5949181045", true},
    {library::isin_guard, "isin", "DE000BAY0017", true},
    {library::isin_guard, "isin", "US0378331006", false},
    {library::isin_guard, "isin", "AU0000XVGZB3", false},
    {library::isin_guard, "isin", "us0378331005", false},
    {library::isin_guard, "isin", "US037833100", false},
    // GS1: EAN-13, UPC-A, EAN-8.
    {library::gs1_guard, "gs1", "4006381333931", true},
    {library::gs1_guard, "gs1", "5901234123457", true},
    {library::gs1_guard, "gs1", "036000291452", true},
    {library::gs1_guard, "gs1", "96385074", true},
    {library::gs1_guard, "gs1", "73513537", true},
    {library::gs1_guard, "gs1", "4006381333932", false},
    {library::gs1_guard, "gs1", "036000291453", false},
    {library::gs1_guard, "gs1", "96385075", false},
    {library::gs1_guard, "gs1", "9638507A", false},
    {library::gs1_guard, "gs1", "", false},
    // IMEI: fifteen digits, hyphens dropped, Luhn.
    {library::imei_guard, "imei", "490154203237518", true},
    {library::imei_guard, "imei", "35-209900-176148-1", true},
    {library::imei_guard, "imei", "490154203237519", false},
    {library::imei_guard, "imei", "49015420323751", false},
    {library::imei_guard, "imei", "49 0154203237518", false},
    // EIP-55: the standard's mixed-case examples; one flipped letter; single-case addresses.
    {library::ethereum_guard, "eth", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", true},
    {library::ethereum_guard, "eth", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", true},
    {library::ethereum_guard, "eth", "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", true},
    {library::ethereum_guard, "eth", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb", true},
    {library::ethereum_guard, "eth", "0x5aaeb6053F3E94C9b9A09f33669435E7Ef1BeAed", false},
    {library::ethereum_guard, "eth", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9adb", false},
    {library::ethereum_guard, "eth", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", true},
    {library::ethereum_guard, "eth", "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", true},
    {library::ethereum_guard, "eth", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaeg", false},
    {library::ethereum_guard, "eth", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1bea", false},
    // Bitcoin: base58check (P2PKH, P2SH) and bech32 / bech32m.
    {library::bitcoin_guard, "btc", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", true},
    {library::bitcoin_guard, "btc", "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", true},
    {library::bitcoin_guard, "btc", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", true},
    {library::bitcoin_guard, "btc", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb", false},
    {library::bitcoin_guard, "btc", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfN", false},   // decodes short
    {library::bitcoin_guard, "btc", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNaa", false}, // decodes long
    {library::bitcoin_guard, "btc", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfN0", false},  // 0 is not base58
    {library::bitcoin_guard, "btc", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
    {library::bitcoin_guard, "btc", "BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ", true},
    {library::bitcoin_guard, "btc", "bc1qAr0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", false},
    {library::bitcoin_guard, "btc", "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", true},
    {library::bitcoin_guard, "btc", "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", true},
    {library::bitcoin_guard, "btc", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdp", false},
    {library::bitcoin_guard, "btc", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdb", false},  // b is no data character
    {library::bitcoin_guard, "btc", "bc1qqqqq", false},
    // The CRC-32 tail of short-prefix tokens (token made with zlib's crc32 and base 62).
    {library::github_token_guard, "gh", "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", true},
    {library::github_token_guard, "gh", "ghp_u8jzPde0IgxLd6GncfBAepfJBd0Kh8024xXI", false},
    {library::github_token_guard, "gh", "ghp_v8jzPde0IgxLd6GncfBAepfJBd0Kh8024xXH", false},
    {library::github_token_guard, "gh", "ghp_u8jzPde0IgxLd6GncfBAepfJBd0Kh8024xX", false},
    {library::github_token_guard, "gh", "github_pat_0000000000000000000000_0000000000000000000000000000000000000000000000000000000000", true},
    {library::github_token_guard, "gh", "gh", true},
    // DNS label length.
    {library::dns_label_guard, "dns", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 63), true},
    {library::dns_label_guard, "dns", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
};
// clang-format on

}  // namespace

TEST(Guards, PublishedExamplesAndTheirCorruptions) {
    for (const Case& c : kCases) EXPECT_EQ(c.guard(c.token), c.valid) << c.name << " " << c.token;
}

TEST(Guards, HashesMatchTheirStandardCheckValues) {
    EXPECT_EQ(library::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(library::crc32(""), 0u);
    EXPECT_EQ(hex(library::keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(library::keccak256("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    // Messages around the 136-byte block edge absorb one more block and still differ pairwise.
    const std::string m135(135, 'a'), m136(136, 'a'), m137(137, 'a');
    EXPECT_NE(library::keccak256(m135), library::keccak256(m136));
    EXPECT_NE(library::keccak256(m136), library::keccak256(m137));
}

TEST(Guards, NeverReadPastTheirWindow) {
    // Each guard gets a view into a longer buffer; a valid token followed by bytes that would
    // break the check must still pass, so nothing beyond the view is read.
    const std::string buf = "GB82WEST12345698765432XXXX";
    EXPECT_TRUE(library::iban_guard(std::string_view(buf).substr(0, 22)));
    const std::string eth = std::string("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed") + "ZZ";
    EXPECT_TRUE(library::ethereum_guard(std::string_view(eth).substr(0, 42)));
    const std::string long_b58(200, 'z');
    EXPECT_FALSE(library::bitcoin_guard(long_b58));
    const std::string ones(40, '1');
    EXPECT_FALSE(library::bitcoin_guard(ones));
}

}  // namespace test_guards
