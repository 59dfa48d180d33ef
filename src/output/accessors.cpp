// What each accessor names in a text. Ranges are byte offsets on character boundaries; an empty
// range is no part at all.
#include <array>
#include <string>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "output/rewrite.h"
#include "token/quantity.h"
#include "values/civil.h"

namespace vesk::rewrite {

namespace {

using Range = std::optional<std::pair<size_t, size_t>>;
constexpr size_t npos = std::string_view::npos;

Range range(size_t start, size_t end) {
    if (start >= end) return std::nullopt;
    return std::pair{start, end};
}

// The range of `part` within `text`, a view into it.
Range range_of(std::string_view text, std::string_view part) {
    const size_t start = static_cast<size_t>(part.data() - text.data());
    return range(start, start + part.size());
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Range first_chars(std::string_view t, uint64_t n) {
    size_t end = 0;
    for (uint64_t k = 0; k < n && end < t.size(); ++k) end += utf8::decode_one_lossy(t, end).len;
    return range(0, end);
}

Range last_chars(std::string_view t, uint64_t n) {
    size_t start = t.size();
    for (uint64_t k = 0; k < n && start > 0; ++k) {
        --start;
        while (start > 0 && is_continuation(t[start])) --start;
    }
    return range(start, t.size());
}

// Parts N..M (from 1) of `t` split at every `sep`, separators between them included.
Range split_parts(std::string_view t, char sep, uint64_t n, uint64_t m) {
    size_t part = 1, start = npos, pos = 0;
    while (true) {
        if (part == n) start = pos;
        const size_t next = t.find(sep, pos);
        const size_t end = next == npos ? t.size() : next;
        if (part == m) return range(start, end);
        if (next == npos) return std::nullopt;
        pos = next + 1;
        ++part;
    }
}

struct UrlParts {
    std::optional<std::pair<size_t, size_t>> scheme, host, port, path, query;
};

UrlParts url_parts(std::string_view t) {
    UrlParts u;
    const size_t sep = t.find("://");
    size_t auth = 0;
    if (sep != npos) {
        u.scheme = range(0, sep);
        auth = sep + 3;
    }
    size_t auth_end = t.find_first_of("/?", auth);
    if (auth_end == npos) auth_end = t.size();
    const std::string_view authority = t.substr(auth, auth_end - auth);
    const size_t colon = authority.rfind(':');
    if (colon != npos && colon + 1 < authority.size() && ascii::all_digits(authority.substr(colon + 1))) {
        u.host = range(auth, auth + colon);
        u.port = range(auth + colon + 1, auth_end);
    } else {
        u.host = range(auth, auth_end);
    }
    const size_t q = t.find('?', auth_end);
    u.path = range(auth_end, q == npos ? t.size() : q);
    if (q != npos) u.query = range(q + 1, t.size());
    return u;
}

struct PathParts {
    Range dir, name, ext;
};

PathParts path_parts(std::string_view t) {
    PathParts p;
    const char sep = t.find('\\') != npos ? '\\' : '/';
    const size_t last = t.rfind(sep);
    const size_t name_start = last == npos ? 0 : last + 1;
    if (last != npos) p.dir = range(0, last);
    p.name = range(name_start, t.size());
    const size_t dot = t.rfind('.');
    if (dot != npos && dot >= name_start) p.ext = range(dot + 1, t.size());
    return p;
}

Range version_part(std::string_view t, uint64_t which) {
    size_t core = t.find_first_of("-+");
    if (core == npos) core = t.size();
    size_t pos = 0;
    for (uint64_t k = 0;; ++k) {
        const size_t dot = t.substr(0, core).find('.', pos);
        const size_t end = dot == npos ? core : dot;
        if (k == which) return range(pos, end);
        if (dot == npos) return std::nullopt;
        pos = dot + 1;
    }
}

// Which digit run holds each date field of a stamp, and the month a month name spells.
struct DateRuns {
    std::vector<std::pair<size_t, size_t>> runs;  // maximal runs of ASCII digits, left to right
    std::array<int, 6> at{-1, -1, -1, 0, 1, 2};  // year, month, day, hour, minute, second; -1 none
    uint8_t named_month = 0;  // 1..12 when the form spells the month; else 0

    Range located(uint64_t part) const {
        const int run = at[part];
        if (run < 0 || static_cast<size_t>(run) >= runs.size()) return std::nullopt;
        return range(runs[run].first, runs[run].second);
    }
};

DateRuns date_runs(std::string_view t) {
    DateRuns d;
    for (size_t i = 0; i < t.size();) {
        if (!ascii::is_digit(t[i])) {
            ++i;
            continue;
        }
        const size_t s = i;
        while (i < t.size() && ascii::is_digit(t[i])) ++i;
        d.runs.emplace_back(s, i);
    }
    const auto& runs = d.runs;
    if (t.size() >= 4 && typed::month_abbrev(t) && t[3] == ' ') {
        d.at = {-1, -1, 0, 1, 2, 3};
        d.named_month = typed::month_of_abbrev(t);
        // ctime writes the year after the time; it is the stamp's last run.
        const std::optional<typed::Civil> civil = typed::parse_civil(t);
        if (civil && civil->year) d.at[0] = static_cast<int>(runs.size()) - 1;
    } else if (t.size() >= 6 && t[2] == '/' && typed::month_abbrev(t.substr(3))) {
        d.at = {1, -1, 0, 2, 3, 4};
        d.named_month = typed::month_of_abbrev(t.substr(3));
    } else if (auto sd = typed::slash_date(t, 0)) {
        d.at = {sd->year_index, sd->month_index, sd->day_index, 3, 4, 5};
    } else if (!runs.empty() && runs[0].first == 0 && runs[0].second == 4 && t.size() > 4 && t[4] == '-') {
        d.at = {0, 1, 2, 3, 4, 5};
    }
    return d;
}

Range date_part(std::string_view t, uint64_t part) { return date_runs(t).located(part); }

// `digits` zero-padded on the left to `width`.
std::string padded(std::string digits, size_t width) {
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// A date field of a stamp that has a value, read from that value: the year in four digits (the
// written one, or the year the value is placed in when the stamp leaves it out), every other field
// in two. Date fields need a date and time fields a time; a time written without seconds has
// second 00, as its value does. The fields are the stamp's own wall-clock fields, in the zone it
// is written in, not moved to UTC.
std::optional<std::string> value_field(const typed::Civil& civil, uint64_t part) {
    if (part <= 2 && !civil.has_date) return std::nullopt;
    if (part >= 3 && !civil.has_time) return std::nullopt;
    switch (part) {
        case 0: {
            // Read at each use, as `Match.value` reads it, so the year and the value always agree.
            const typed::ClockReading clock = typed::read_clock();
            const std::optional<int64_t> year = civil.placed_year(clock.now, clock.tz_offset);
            if (!year || *year < 0) return std::nullopt;
            return padded(std::to_string(*year), 4);
        }
        case 1: return padded(std::to_string(civil.month), 2);
        case 2: return padded(std::to_string(civil.day), 2);
        case 3: return padded(std::to_string(civil.hour), 2);
        case 4: return padded(std::to_string(civil.minute), 2);
        default: return padded(std::to_string(civil.second), 2);
    }
}

// A date field as text, read as the stamp's value: every form writes the same field the same way
// (2026-07-03T10:00:00Z and Jul  3 11:00:00 both have day 03, month 07 and year 2026), so keys
// built of them group and sort by date. A text with no value (a date that does not exist, a time
// out of range, a stamp with more text after it) reads the digits written where the field stands,
// a month name as its number, and a one-digit field with a leading zero.
std::optional<std::string> date_text(std::string_view t, uint64_t part) {
    if (const std::optional<typed::Civil> civil = typed::parse_civil(t)) return value_field(*civil, part);
    const DateRuns d = date_runs(t);
    if (const Range r = d.located(part)) {
        std::string digits(t.substr(r->first, r->second - r->first));
        return part == 0 ? digits : padded(std::move(digits), 2);
    }
    if (part == 1 && d.named_month != 0) return padded(std::to_string(d.named_month), 2);
    return std::nullopt;
}

// The chain applied; a date part reads the stamp's value (`date_text`) when `values`, else the
// digits `locate` names.
std::string apply_chain(std::span<const Accessor> chain, std::string_view text, bool values) {
    std::string out(text);
    for (const Accessor& a : chain) {
        if (out.empty()) break;  // nothing is narrowed or re-cased out of the empty text
        if (a.kind == Accessor::Kind::Upper)
            out = unicode::to_upper_full(out);
        else if (a.kind == Accessor::Kind::Lower)
            out = unicode::to_lower_full(out);
        else if (values && a.kind == Accessor::Kind::Date)
            out = (a.n < 6 ? date_text(out, a.n) : std::nullopt).value_or("");
        else if (auto r = a.locate(out))
            out = out.substr(r->first, r->second - r->first);
        else
            out.clear();
    }
    return out;
}

}  // namespace

Range Accessor::locate(std::string_view t) const {
    using K = Kind;
    switch (kind) {
    case K::Upper:
    case K::Lower: return std::nullopt;
    case K::Trim: return range_of(t, unicode::trim(t));
    case K::First: return first_chars(t, n);
    case K::Last: return last_chars(t, n);
    case K::Octet: return split_parts(t, '.', n, m);
    case K::Group: return split_parts(t, ':', n, m);
    case K::Scheme: return url_parts(t).scheme;
    case K::Host: return url_parts(t).host;
    case K::Port: return url_parts(t).port;
    case K::Path: return url_parts(t).path;
    case K::Query: return url_parts(t).query;
    case K::User: {
        const size_t at = t.find('@');
        return at == npos ? std::nullopt : range(0, at);
    }
    case K::Domain: {
        const size_t at = t.find('@');
        return at == npos ? std::nullopt : range(at + 1, t.size());
    }
    case K::Major: return version_part(t, 0);
    case K::Minor: return version_part(t, 1);
    case K::Patch: return version_part(t, 2);
    case K::Date: return n < 6 ? date_part(t, n) : std::nullopt;
    case K::Dir: return path_parts(t).dir;
    case K::Name: return path_parts(t).name;
    case K::Ext: return path_parts(t).ext;
    case K::Value:
    case K::Unit: {
        const auto split = quantity::split(t);
        if (!split) return std::nullopt;
        return range_of(t, kind == K::Value ? split->first : split->second);
    }
    }
    return std::nullopt;
}

std::string apply_all(std::span<const Accessor> chain, std::string_view text) { return apply_chain(chain, text, true); }

std::string apply_located(std::span<const Accessor> chain, std::string_view text) {
    return apply_chain(chain, text, false);
}

std::string url_part(std::string_view text, unsigned part) {
    static constexpr std::array<Accessor::Kind, 5> kinds{Accessor::Kind::Scheme, Accessor::Kind::Host,
                                                         Accessor::Kind::Port, Accessor::Kind::Path,
                                                         Accessor::Kind::Query};
    if (part >= kinds.size()) return {};
    const auto r = Accessor{kinds[part]}.locate(text);
    return r ? std::string(text.substr(r->first, r->second - r->first)) : std::string();
}

std::string path_field(std::string_view text, unsigned part) {
    static constexpr std::array<Accessor::Kind, 3> kinds{Accessor::Kind::Dir, Accessor::Kind::Name,
                                                         Accessor::Kind::Ext};
    if (part >= kinds.size()) return {};
    const auto r = Accessor{kinds[part]}.locate(text);
    return r ? std::string(text.substr(r->first, r->second - r->first)) : std::string();
}

std::vector<std::pair<std::string, Accessor>> accessors_locating(token::TokenKind kind) {
    using K = Accessor::Kind;
    using token::KindTag;
    std::vector<std::pair<std::string, Accessor>> out;
    auto plain = [&](std::initializer_list<std::pair<const char*, Accessor>> list) {
        for (const auto& [name, a] : list) out.emplace_back(name, a);
    };
    switch (kind.tag) {
    case KindTag::Ip:
        for (uint64_t n = 1; n <= 8; ++n)
            for (uint64_t m = n; m <= 8; ++m) {
                const std::string range = n == m ? std::to_string(n) : std::to_string(n) + "-" + std::to_string(m);
                if (m <= 4) out.emplace_back("octet" + range, Accessor{K::Octet, n, m});
                out.emplace_back("group" + range, Accessor{K::Group, n, m});
            }
        break;
    case KindTag::Url:
        plain({{"scheme", {K::Scheme}}, {"host", {K::Host}}, {"port", {K::Port}}, {"path", {K::Path}}, {"query", {K::Query}}});
        break;
    case KindTag::Email: plain({{"user", {K::User}}, {"domain", {K::Domain}}}); break;
    case KindTag::Timestamp:
        plain({{"year", {K::Date, 0}}, {"month", {K::Date, 1}}, {"day", {K::Date, 2}}, {"hour", {K::Date, 3}},
               {"minute", {K::Date, 4}}, {"second", {K::Date, 5}}});
        break;
    case KindTag::Version: plain({{"major", {K::Major}}, {"minor", {K::Minor}}, {"patch", {K::Patch}}}); break;
    case KindTag::Path: plain({{"dir", {K::Dir}}, {"name", {K::Name}}, {"ext", {K::Ext}}}); break;
    case KindTag::Percent:
    case KindTag::ByteSize:
    case KindTag::Duration:
    case KindTag::Quantity: plain({{"value", {K::Value}}, {"unit", {K::Unit}}}); break;
    default: break;
    }
    return out;
}

}  // namespace vesk::rewrite
