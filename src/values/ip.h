// IP addresses (IPv4 and IPv6, the family part of the value) and address blocks.
// Our own reader, so that what it accepts is fixed here and not by the platform.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/decimal.h"

namespace vesk::typed {

enum class IpFamily : uint8_t { V4, V6 };

struct IpAddr {
    IpFamily family = IpFamily::V4;
    std::array<uint8_t, 16> bytes{};  // network byte order; IPv4 uses the first four

    static IpAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    static IpAddr v6(const std::array<uint16_t, 8>& groups);

    bool is_v4() const { return family == IpFamily::V4; }
    size_t width_bits() const { return is_v4() ? 32 : 128; }
    // The address as a big-endian number (32 or 128 bits).
    u128 as_u128() const;
    std::array<uint16_t, 8> groups() const;  // IPv6 groups

    bool operator==(const IpAddr&) const = default;
    // Family first (IPv4 before IPv6), then the bytes.
    std::strong_ordering operator<=>(const IpAddr&) const = default;
};

// A block as written: the address keeps its host bits.
struct Cidr {
    IpAddr addr;
    uint8_t prefix = 0;
    bool operator==(const Cidr&) const = default;
};

// Dotted IPv4 (leading zeros allowed) or IPv6 groups with at most one "::", the last 32 bits
// optionally as a dotted quad (`::ffff:1.2.3.4`); no zone suffix. Trimmed.
std::optional<IpAddr> parse_ip(std::string_view text);
// Address "/" prefix length (optional sign, at most 32 or 128).
std::optional<Cidr> parse_cidr(std::string_view text);
bool ip_in_cidr(const IpAddr& addr, const IpAddr& block, uint8_t prefix);

// The address text: IPv4 dotted without leading zeros; IPv6 in the recommended form (lower-case
// groups without leading zeros, the longest run of two or more zero groups, the first on ties,
// as "::"), an IPv4-mapped address as "::ffff:" and the dotted form.
std::string format_ip(const IpAddr& addr);

}  // namespace vesk::typed
