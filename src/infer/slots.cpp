// Columns into slots: literal and variable slots, merged repeats, orbit narrowings and typed ranges.
#include <algorithm>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "infer/infer.h"
#include "values/decimal.h"
#include "typed/fields.h"
#include "values/ip.h"

namespace vesk::infer {

namespace {

using orbit::OrbitGroup;

// The groups tried for a narrowing, in order; identity, shape, e8 and the typed relations never
// are (identity would be a literal, the others say too little about a format).
constexpr OrbitGroup::Tag kOrbitTable[] = {
    OrbitGroup::Tag::Case, OrbitGroup::Tag::Notation, OrbitGroup::Tag::Numeric, OrbitGroup::Tag::Ip,
    OrbitGroup::Tag::Url,  OrbitGroup::Tag::Time,     OrbitGroup::Tag::Path,    OrbitGroup::Tag::Fold,
};

std::optional<typed::TypedValue> own_value(token::TokenKind kind, std::string_view text) {
    return typed::read_field(kind, typed::Field::Value, text);
}

// Canonical non-negative integers compare by digit count, then digit by digit.
bool integer_less(const std::string& a, const std::string& b) {
    // Relies on the absence of leading zeros: "9" sorts before "10" because it is shorter, where
    // plain string order would put "10" first.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Reduces the column to its smallest and largest value and lets numeric_band widen them: 1200,
// 1850 and 1430 give min 1200 and max 1850, hence "1000..1999".
std::optional<std::string> number_range(std::span<const std::string> texts) {
    std::vector<std::string> forms;
    forms.reserve(texts.size());
    for (const std::string& t : texts) {
        std::optional<typed::Decimal> d = typed::Decimal::parse(t);
        // One text that does not parse, is negative or has a fraction drops the range for the
        // whole column, since integer_less and numeric_band work on bare digit strings.
        if (!d || d->neg || !d->frac.empty()) return std::nullopt;
        forms.push_back(d->display());
    }
    if (forms.empty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(forms.begin(), forms.end(), integer_less);
    return numeric_band(*lo, *hi);
}

std::optional<std::string> ip_range(token::TokenKind kind, std::span<const std::string> texts) {
    std::vector<typed::IpAddr> addrs;
    addrs.reserve(texts.size());
    for (const std::string& t : texts) {
        std::optional<typed::TypedValue> v = own_value(kind, t);
        const auto* ip = v ? v->as<typed::TypedValue::Ip>() : nullptr;
        if (!ip) return std::nullopt;
        // A prefix shared across the two families means nothing: no range.
        if (!addrs.empty() && ip->addr.family != addrs.front().family) return std::nullopt;
        addrs.push_back(ip->addr);
    }
    if (addrs.empty()) return std::nullopt;
    typed::IpAddr first = addrs.front();
    const size_t width = first.width_bits();
    size_t prefix = 0;
    // Walks from the highest bit of byte 0 and stops at the first bit where some address differs
    // from the first one. If none differs, prefix ends equal to width and the clause covers that
    // single address.
    for (; prefix < width; ++prefix) {
        const size_t byte = prefix / 8;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (prefix % 8));
        const bool set = first.bytes[byte] & bit;
        bool agree = true;
        for (const typed::IpAddr& a : addrs) agree = agree && (((a.bytes[byte] & bit) != 0) == set);
        if (!agree) break;
    }
    // Clears the bits past the prefix in the copy of the first address, so that the clause names
    // the network and does not depend on which example came first.
    for (size_t b = prefix; b < width; ++b)
        first.bytes[b / 8] = static_cast<uint8_t>(first.bytes[b / 8] & ~(0x80u >> (b % 8)));
    return fmt::format("in:{}/{}", typed::format_ip(first), prefix);
}

// Builds the clause from the year downwards and stops at the first part that differs. 2024-03-05
// and 2024-03-19 give "year=2024,month=3"; 2024-03-05 and 2024-04-05 give "year=2024" alone, the
// shared day being left out because the months differ.
std::optional<std::string> time_range(token::TokenKind kind, std::span<const std::string> texts) {
    std::vector<typed::Civil> civils;
    civils.reserve(texts.size());
    for (const std::string& t : texts) {
        std::optional<typed::TypedValue> v = own_value(kind, t);
        const auto* instant = v ? v->as<typed::TypedValue::Instant>() : nullptr;
        if (!instant || !instant->civil.has_date) return std::nullopt;
        civils.push_back(instant->civil);
    }
    // Only the first year is tested here, for the dereference below. A later text without a year
    // compares unequal to it in the next check, which also ends with no range.
    if (civils.empty() || !civils.front().year) return std::nullopt;
    const typed::Civil& first = civils.front();
    auto all = [&](auto part) {
        return std::all_of(civils.begin(), civils.end(), [&](const typed::Civil& c) { return part(c) == part(first); });
    };
    if (!all([](const typed::Civil& c) { return c.year; })) return std::nullopt;
    std::string clause = fmt::format("year={}", *first.year);
    if (!all([](const typed::Civil& c) { return c.month; })) return clause;
    clause += fmt::format(",month={}", first.month);
    if (!all([](const typed::Civil& c) { return c.day; })) return clause;
    clause += fmt::format(",day={}", first.day);
    if (first.has_time && all([](const typed::Civil& c) { return c.hour; })) clause += fmt::format(",hour={}", first.hour);
    return clause;
}

// Needs a common major part and adds the minor one if every version has it and agrees: 2.4.1 and
// 2.4.9 give "major=2,minor=4", while 2.4.1 and 2.5.0 give "major=2".
std::optional<std::string> version_range(token::TokenKind kind, std::span<const std::string> texts) {
    std::vector<typed::Version> versions;
    versions.reserve(texts.size());
    for (const std::string& t : texts) {
        std::optional<typed::TypedValue> v = own_value(kind, t);
        const auto* version = v ? v->as<typed::TypedValue::Version>() : nullptr;
        // Refusing a version with no parts here is what lets the code below index parts[0]
        // unchecked.
        if (!version || version->version.parts.empty()) return std::nullopt;
        versions.push_back(version->version);
    }
    if (versions.empty()) return std::nullopt;
    const std::string major = versions.front().parts[0].display();
    for (const typed::Version& v : versions)
        if (v.parts[0].display() != major) return std::nullopt;
    std::string clause = "major=" + major;
    if (versions.front().parts.size() >= 2) {
        const std::string minor = versions.front().parts[1].display();
        const bool same = std::all_of(versions.begin(), versions.end(), [&](const typed::Version& v) {
            return v.parts.size() >= 2 && v.parts[1].display() == minor;
        });
        if (same) clause += ",minor=" + minor;
    }
    return clause;
}

}  // namespace

// The upper end is max's first digit followed by nines; the lower end is min's first digit
// followed by zeros, or 0 when the digit counts differ. So 1200 and 1850 give "1000..1999", and 85
// and 1200 give "0..1999". Neither argument may be empty, as max.size() - 1 would wrap around.
std::string numeric_band(std::string_view min, std::string_view max) {
    std::string upper(max.substr(0, 1));
    upper.append(max.size() - 1, '9');
    std::string lower = "0";
    if (min.size() == max.size()) {
        lower.assign(min.substr(0, 1));
        lower.append(max.size() - 1, '0');
        // Keeps the lower end canonical: a min of "0" leaves nothing but zeros, which are written
        // as a single "0".
        const size_t nonzero = lower.find_first_not_of('0');
        lower = nonzero == std::string::npos ? "0" : lower.substr(nonzero);
    }
    return lower + ".." + upper;
}

std::optional<std::string> range_of(token::TokenKind kind, std::span<const std::string> texts) {
    switch (kind.tag) {
        case token::KindTag::Number: return number_range(texts);
        case token::KindTag::Ip: return ip_range(kind, texts);
        case token::KindTag::Timestamp: return time_range(kind, texts);
        case token::KindTag::Version: return version_range(kind, texts);
        default: return std::nullopt;
    }
}

// The first orbit that fits wins, even where a typed range would fit too. The choice matters
// later: choose_ranges lifts ranges off the slots and puts them back only against
// counter-examples, but leaves an orbit in place.
std::optional<Narrowing> narrowing_of(const Column& column) {
    std::vector<std::string> texts;
    texts.reserve(column.texts.size());
    for (const std::optional<std::string>& t : column.texts) {
        if (!t) return std::nullopt;  // an optional position is never narrowed
        texts.push_back(*t);
    }
    if (texts.empty()) return std::nullopt;
    // Each group, and the range after them, reads every example's text once: a look for Ctrl-C
    // before each.
    for (OrbitGroup::Tag tag : kOrbitTable) {
        interrupt::poll();
        const OrbitGroup group = OrbitGroup::of(tag);
        std::string first = orbit::canonical(texts[0], group);
        // Starting at the second text is valid because an empty list has already returned; with
        // one text the test holds trivially.
        const bool same = std::all_of(texts.begin() + 1, texts.end(),
                                      [&](const std::string& t) { return orbit::canonical(t, group) == first; });
        if (same) return Narrowing{Narrowing::Orbit{std::move(first), group}};
    }
    // A range clause is attached to a single atom, so a column of mixed kinds cannot carry one.
    if (column.kinds.size() != 1) return std::nullopt;
    interrupt::poll();
    if (std::optional<std::string> clause = range_of(column.kinds[0], texts))
        return Narrowing{Narrowing::Range{std::move(*clause)}};
    return std::nullopt;
}

// Walks the columns once, left to right. Three neighbouring Word columns with varying texts, the
// third missing from the first of two examples, count [1,1], then [2,2], then [2,3], and end as
// one slot with min 2 and max 3.
std::vector<Slot> slots_of(const std::vector<Column>& columns) {
    std::vector<Slot> slots;
    // Per-example counts of the last variable slot while a like column may still merge into it.
    std::optional<std::vector<uint32_t>> running;
    for (const Column& c : columns) {
        interrupt::poll();
        const bool all_present =
            std::all_of(c.texts.begin(), c.texts.end(), [](const auto& t) { return t.has_value(); });
        // A literal must be present in every example. A column whose text never varies but which
        // some example lacks goes on as a variable slot, and its text is not kept.
        if (all_present && c.literal) {
            slots.push_back(Slot{c.kinds, c.literal, std::nullopt, 1, 1});
            // A literal ends the run, so like columns on either side of it stay separate slots.
            running.reset();
            continue;
        }
        // The kinds are compared as lists, order included: Word then Number does not merge with
        // Number then Word.
        if (running && (slots.empty() || slots.back().kinds == c.kinds)) {
            if (slots.empty()) fatal("a slot is open when a slot merges");
            Slot& open = slots.back();
            for (size_t x = 0; x < c.texts.size(); ++x) (*running)[x] += c.texts[x] ? 1 : 0;
            // The counts are totals per example, so min and max are taken afresh after each merge.
            // The empty check avoids dereferencing the end iterator.
            open.min = running->empty() ? 0 : *std::min_element(running->begin(), running->end());
            open.max = running->empty() ? 0 : *std::max_element(running->begin(), running->end());
            // The narrowing was worked out from the first column's texts alone and says nothing
            // about the tokens merged in since.
            open.narrowing.reset();
            continue;
        }
        std::vector<uint32_t> presence(c.texts.size());
        for (size_t x = 0; x < c.texts.size(); ++x) presence[x] = c.texts[x] ? 1 : 0;
        Slot s{c.kinds, std::nullopt, narrowing_of(c), 1, 1};
        // Presence is 0 or 1 per example, so one example without the token makes min 0 and the
        // slot optional.
        s.min = presence.empty() ? 0 : *std::min_element(presence.begin(), presence.end());
        s.max = presence.empty() ? 0 : *std::max_element(presence.begin(), presence.end());
        slots.push_back(std::move(s));
        // Opens the new slot for merging; its presence flags become the starting counts.
        running = std::move(presence);
    }
    return slots;
}

}  // namespace vesk::infer
