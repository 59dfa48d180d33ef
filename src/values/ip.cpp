/*
 * Reads IPv4, IPv6 and address-block texts into IpAddr and Cidr values, tests whether an address
 * lies in a block, and writes addresses back as text. parse_ip picks the reader by the presence of
 * a colon, and parse_v6 calls parse_v4 again for a dotted tail. Both readers build their result
 * through IpAddr::v4 or IpAddr::v6, which fix the byte order that as_u128, groups and format_ip
 * rely on. Malformed text gives nullopt, and no state is kept between calls.
 */
#include "values/ip.h"

#include <cstdio>

#include "base/unicode.h"

namespace vesk::typed {

namespace {

// Gives -1 for anything but a hex digit, so the result must be tested before it is used as
// unsigned.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Groups {
    std::array<uint16_t, 8> values{};
    size_t count = 0;
};

// Groups separated by ":" (an empty text gives none); each 1 to 4 hex digits; at most 8.
bool read_groups(std::string_view text, Groups& out) {
    // Success with no groups lets either side of "::" be empty, as in "::1", "1::" and "::"
    // itself.
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string_view group = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // An empty group comes from a leading, trailing or tripled colon. The limit of four digits
        // keeps the value within 0xffff, so the narrowing below loses nothing.
        if (group.empty() || group.size() > 4) return false;
        uint32_t value = 0;
        for (char c : group) {
            const int h = hex_value(c);
            if (h < 0) return false;
            value = value * 16 + static_cast<uint32_t>(h);
        }
        // Tested before the store, so a ninth group is refused instead of written past the array.
        if (out.count == 8) return false;
        out.values[out.count++] = static_cast<uint16_t>(value);
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

std::optional<IpAddr> parse_v4(std::string_view text) {
    uint8_t octets[4];
    size_t field = 0, start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fifth field is refused before it could be stored. Three digits give at most 999, so
        // the sum cannot overflow before the range test.
        if (field >= 4 || part.empty() || part.size() > 3) return std::nullopt;
        uint32_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value > 255) return std::nullopt;
        octets[field++] = static_cast<uint8_t>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (field != 4) return std::nullopt;
    return IpAddr::v4(octets[0], octets[1], octets[2], octets[3]);
}

std::optional<IpAddr> parse_v6(std::string_view text) {
    // A dotted quad after the last ":" is the address's last 32 bits, written as IPv4
    // (`::ffff:1.2.3.4`); it stands for two groups.
    std::optional<IpAddr> quad;
    const size_t last_colon = text.rfind(':');
    // Only a dot after the last colon starts a quad; an earlier one stays in the text and fails as
    // a hex digit in read_groups.
    if (text.find('.', last_colon) != std::string_view::npos) {
        quad = parse_v4(text.substr(last_colon + 1));
        if (!quad || last_colon == 0) return std::nullopt;
        // After "::" the quad leaves the "::" whole; otherwise its ":" only separates it.
        text = text.substr(0, text[last_colon - 1] == ':' ? last_colon + 1 : last_colon);
    }
    const size_t tail_groups = quad ? 2 : 0;
    std::array<uint16_t, 8> groups{};
    const size_t gap = text.find("::");
    if (gap != std::string_view::npos) {
        const std::string_view before = text.substr(0, gap);
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return std::nullopt;
        Groups front, back;
        if (!read_groups(before, front) || !read_groups(after, back)) return std::nullopt;
        // At most seven written groups, so "::" stands for at least one zero group.
        if (front.count + back.count + tail_groups > 7) return std::nullopt;
        for (size_t i = 0; i < front.count; ++i) groups[i] = front.values[i];
        for (size_t i = 0; i < back.count; ++i) groups[8 - tail_groups - back.count + i] = back.values[i];
    } else {
        Groups all;
        if (!read_groups(text, all) || all.count + tail_groups != 8) return std::nullopt;
        for (size_t i = 0; i < all.count; ++i) groups[i] = all.values[i];
    }
    if (quad) {
        groups[6] = static_cast<uint16_t>((quad->bytes[0] << 8) | quad->bytes[1]);
        groups[7] = static_cast<uint16_t>((quad->bytes[2] << 8) | quad->bytes[3]);
    }
    return IpAddr::v6(groups);
}

}  // namespace

// Bytes 4 to 15 stay zero, which equality and order need because they compare the whole array.
IpAddr IpAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddr ip;
    ip.family = IpFamily::V4;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

IpAddr IpAddr::v6(const std::array<uint16_t, 8>& groups) {
    IpAddr ip;
    ip.family = IpFamily::V6;
    for (size_t i = 0; i < 8; ++i) {
        ip.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        ip.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i]);
    }
    return ip;
}

u128 IpAddr::as_u128() const {
    u128 v = 0;
    const size_t n = is_v4() ? 4 : 16;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    return v;
}

std::array<uint16_t, 8> IpAddr::groups() const {
    std::array<uint16_t, 8> g{};
    for (size_t i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return g;
}

std::optional<IpAddr> parse_ip(std::string_view text) {
    text = unicode::trim(text);
    if (text.find(':') != std::string_view::npos) return parse_v6(text);
    return parse_v4(text);
}

std::optional<Cidr> parse_cidr(std::string_view text) {
    text = unicode::trim(text);
    // The first slash splits the text; a second one ends up in the length and fails the digit
    // test.
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::optional<IpAddr> addr = parse_ip(text.substr(0, slash));
    if (!addr) return std::nullopt;
    std::string_view len = text.substr(slash + 1);
    bool neg = false;
    if (!len.empty() && (len[0] == '+' || len[0] == '-')) {
        neg = len[0] == '-';
        len.remove_prefix(1);
    }
    if (len.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : len) {
        if (c < '0' || c > '9') return std::nullopt;
        // The number of digits is not limited, so each step checks for overflow. Leading zeros do
        // no harm: "008" is 8.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (neg) value = -value;
    // "-0" passes as zero, other negative lengths fail. The upper bound also makes the value fit
    // in uint8_t.
    if (value < 0 || value > static_cast<int64_t>(addr->width_bits())) return std::nullopt;
    return Cidr{*addr, static_cast<uint8_t>(value)};
}

bool ip_in_cidr(const IpAddr& addr, const IpAddr& block, uint8_t prefix) {
    if (addr.family != block.family) return false;
    // For IPv6 a zero prefix would need a shift by 128, the full width of u128, which is
    // undefined.
    if (prefix == 0) return true;
    const size_t width = addr.width_bits();
    if (prefix >= width) return addr.as_u128() == block.as_u128();
    const unsigned shift = static_cast<unsigned>(width - prefix);
    return (addr.as_u128() >> shift) == (block.as_u128() >> shift);
}

std::string format_ip(const IpAddr& addr) {
    char buf[64];
    if (addr.is_v4()) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr.bytes[0], addr.bytes[1], addr.bytes[2], addr.bytes[3]);
        return buf;
    }
    const std::array<uint16_t, 8> g = addr.groups();
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
        std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", addr.bytes[12], addr.bytes[13], addr.bytes[14], addr.bytes[15]);
        return buf;
    }
    // The longest run of at least two zero groups, the first on ties.
    size_t best_start = 8, best_len = 0;
    for (size_t i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && g[j] == 0) ++j;
        // The strict comparison keeps the first run on ties. With no run of two, best_start stays
        // 8 and the loop below never meets it.
        if (j - i >= 2 && j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            // Stops on the run's last zero group, and the loop's own step then passes it. For
            // 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, so i becomes 6 and the next
            // group written is 7.
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", g[i]);
        out += buf;
    }
    return out;
}

}  // namespace vesk::typed
