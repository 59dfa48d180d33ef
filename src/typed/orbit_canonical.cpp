// Canonical forms of the orbit groups: two texts are the same under a group exactly when their
// canonical strings are equal.
#include <array>
#include <cinttypes>
#include <cstdio>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "typed/e8.h"
#include "typed/orbit_fold.h"
#include "typed/orbit.h"
#include "values/civil.h"
#include "values/decimal.h"
#include "typed/fields.h"
#include "values/ip.h"

namespace vesk::orbit {

namespace {

struct GreekName {
    char32_t letter;
    std::string_view name;
};

// Lower-case letters only; omicron, upsilon and the final sigma have no row.
constexpr std::array<GreekName, 22> kGreek = {{
    {U'α', "alpha"}, {U'β', "beta"},  {U'γ', "gamma"}, {U'δ', "delta"}, {U'ε', "epsilon"}, {U'ζ', "zeta"},
    {U'η', "eta"},   {U'θ', "theta"}, {U'ι', "iota"},  {U'κ', "kappa"}, {U'λ', "lambda"},  {U'μ', "mu"},
    {U'ν', "nu"},    {U'ξ', "xi"},    {U'π', "pi"},    {U'ρ', "rho"},   {U'σ', "sigma"},   {U'τ', "tau"},
    {U'φ', "phi"},   {U'χ', "chi"},   {U'ψ', "psi"},   {U'ω', "omega"},
}};

// The Greek name when the text is exactly one letter of the table.
std::optional<std::string_view> greek_name(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const utf8::Decoded d = utf8::decode_one_lossy(text, 0);
    // The one decoded character must span the whole text, so "αβ" gives no name.
    if (d.len != text.size()) return std::nullopt;
    for (const GreekName& g : kGreek) {
        if (g.letter == d.cp) return g.name;
    }
    return std::nullopt;
}

// Brings a Greek letter, its name and its backslashed name to one form: "Ω" is lower-cased to "ω"
// and gives "omega", and "\Omega" loses its backslash and gives "omega" too. Text made only of
// backslashes becomes empty.
std::string notation(const std::string& text) {
    if (auto name = greek_name(text)) return std::string(*name);
    const std::string lower = lower_text(text);
    if (auto name = greek_name(lower)) return std::string(*name);
    const size_t first = text.find_first_not_of('\\');
    return lower_text(first == std::string::npos ? std::string_view{} : std::string_view(text).substr(first));
}

// Writes one mark per byte, so the length is part of the form: "Ab-12" becomes "VC.DD". Each byte
// of a multi-byte character stays a dot.
std::string shape(std::string_view bytes) {
    std::string out(bytes.size(), '.');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c >= '0' && c <= '9') {
            out[i] = 'D';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            const char l = static_cast<char>(c | 0x20);
            out[i] = (l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u') ? 'V' : 'C';
        }
    }
    return out;
}

// Spellings that parse to the same address share its printed form; text that does not parse stands
// for itself.
std::string ip(const std::string& text) {
    auto addr = typed::parse_ip(text);
    return addr ? typed::format_ip(*addr) : text;
}

using ascii::all_digits;

void lower_ascii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Whether a written port equals the scheme's default. Digits beyond the signed 64-bit range are
// compared by value too, so an oversized port never matches and always stays.
bool is_default_port(std::string_view digits, std::optional<uint16_t> default_port) {
    if (!default_port) return false;
    // Leading zeros go before the text comparison, so "0080" equals port 80; an all-zero port is
    // compared as "0".
    const size_t first = digits.find_first_not_of('0');
    const std::string_view value = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    return value == std::to_string(*default_port);
}

std::string url(const std::string& text) {
    const size_t sep = text.find("://");
    if (sep == std::string::npos) return text;
    std::string scheme = text.substr(0, sep);
    lower_ascii(scheme);

    const size_t auth_start = sep + 3;
    // The authority ends at the first slash, question mark or hash, so an "@" or ":" further on is
    // not taken for a user or port.
    size_t auth_end = text.find_first_of("/?#", auth_start);
    if (auth_end == std::string::npos) auth_end = text.size();
    const std::string_view authority = std::string_view(text).substr(auth_start, auth_end - auth_start);

    // The last "@" is the separator, so an earlier one stays in the user part.
    const size_t at = authority.rfind('@');
    const std::string_view user = at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
    const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

    std::string_view host = host_port;
    std::string_view port;
    const size_t colon = host_port.rfind(':');
    // A colon counts as the port separator only when digits alone follow it. In "[::1]" the tail
    // is "1]", so the whole text stays the host.
    if (colon != std::string_view::npos && all_digits(host_port.substr(colon + 1))) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    std::string host_lower(host);
    lower_ascii(host_lower);
    // The scheme decides which port is redundant: 443 is dropped for https but kept for http.
    const bool keep_port = !port.empty() && !is_default_port(port, typed::default_port(scheme));

    const std::string_view after = std::string_view(text).substr(auth_end);
    const size_t split = after.find_first_of("?#");
    const std::string_view path = split == std::string_view::npos ? after : after.substr(0, split);
    const std::string_view rest = split == std::string_view::npos ? std::string_view{} : after.substr(split);

    std::string out = scheme;
    out += "://";
    if (at != std::string_view::npos) {
        out += user;
        out += '@';
    }
    out += host_lower;
    if (keep_port) {
        out += ':';
        out += port;
    }
    out += path.empty() ? std::string("/") : typed::normalize_pct(path);
    out += typed::normalize_pct(rest);
    return out;
}

std::string seconds_text(int64_t seconds, uint32_t nanos) {
    char buf[48];
    // Nanoseconds are padded to nine digits, so the fraction has a fixed width: 5 seconds and 1
    // nanosecond give "5.000000001".
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%09" PRIu32, seconds, nanos);
    return buf;
}

// Text with a date becomes an instant in epoch seconds, and text without one a count of seconds
// from midnight. The "t" in front of the latter keeps a bare time from ever equalling an instant.
// Text that does not parse, or whose instant cannot be worked out, is its own form.
std::string time(const std::string& text) {
    auto civil = typed::parse_civil(text);
    if (!civil) return text;
    if (civil->has_date) {
        const int64_t override_now = typed::NOW_OVERRIDE.load(std::memory_order_relaxed);
        // The override replaces the wall clock unless it holds the unset marker. Both it and the
        // offset are loaded on every call, so forms made before and after a change may differ.
        const int64_t now = override_now == typed::NOW_UNSET ? typed::wall_clock_seconds() : override_now;
        const int32_t offset = typed::TZ_OFFSET.load(std::memory_order_relaxed);
        auto instant = civil->epoch(now, offset);
        if (!instant) return text;
        return seconds_text(instant->first, instant->second);
    }
    int64_t seconds = int64_t{civil->hour} * 3600 + int64_t{civil->minute} * 60 + int64_t{civil->second};
    // The zone is an offset in seconds: hour 10 with zone 7200 gives 36000 - 7200 = 28800. The
    // result is not wrapped into one day, so hour 1 with the same zone gives -3600.
    if (civil->zone) seconds -= *civil->zone;
    return "t" + seconds_text(seconds, civil->nanos);
}

// Only the separator is unified; letter case, repeated slashes and dot segments still tell paths
// apart.
std::string path(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string numeric(const std::string& text) {
    auto d = typed::lenient_decimal(text);
    return d ? d->display() : text;
}

// The relation's keyword goes in front of the key, but nothing else of the relation does. Text
// that yields no key gets "?" in front instead, so two such texts match only when they are
// identical.
std::string typed_key(const std::string& text, const typed::Relation& relation) {
    if (auto key = relation.key(text)) {
        std::string out(typed::keyword(relation.tag));
        out += ':';
        out += *key;
        return out;
    }
    return "?" + text;
}

}  // namespace

std::string canonical(std::string_view bytes, const OrbitGroup& group) {
    using Tag = OrbitGroup::Tag;
    // Shape must see the raw bytes: decoding would turn an invalid byte into the three bytes of
    // U+FFFD and change the length of the form.
    if (group.tag == Tag::Shape) return shape(bytes);
    if (group.tag == Tag::E8) return e8::canonical(bytes);
    // Case and Fold read the raw bytes lossily themselves, without a decoded copy first.
    if (group.tag == Tag::Case) return lower_text(bytes);
    if (group.tag == Tag::Fold) return fold_text(bytes);
    // Invalid bytes become U+FFFD here, so under the groups below, even Identity, texts that
    // differ only in such bytes can get equal forms.
    std::string text = utf8::decode_lossy(bytes);
    switch (group.tag) {
        case Tag::Identity: return text;
        case Tag::Notation: return notation(text);
        case Tag::Ip: return ip(text);
        case Tag::Url: return url(text);
        case Tag::Time: return time(text);
        case Tag::Path: return path(std::move(text));
        case Tag::Numeric: return numeric(text);
        case Tag::Typed: return typed_key(text, group.relation);
        // These four have returned above; naming them instead of using a default lets the compiler
        // warn when a new tag has no case.
        case Tag::Shape:
        case Tag::E8:
        case Tag::Case:
        case Tag::Fold: break;
    }
    return text;
}

}  // namespace vesk::orbit
