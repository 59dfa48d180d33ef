/*
 * Turns the text of a typed clause into a Value according to the field's value kind, and answers
 * whether a loaded set holds a probe. parse_value is the entry: a set reference goes to load_set,
 * which reads and decodes the file and has load_lines build the SetData alternative that suits the
 * kind. The result sits behind a shared pointer to const, and the holds_ methods of SetRef search
 * it later. Both sides must agree, so they share fold_member, network_number and the sort orders;
 * a change to one side alone would make members unfindable.
 */
#include "typed/values.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>


#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "io/encoding.h"
#include "io/files.h"
#include "token/quantity.h"
#include "values/civil.h"
#include "values/duration.h"
#include "values/ip.h"
#include "values/version.h"

namespace vesk::typed {

namespace {

using Msg = Result<Value, std::string>;

Msg fail(std::string message) { return vesk::err(std::move(message)); }

// Messages hold literal braces and user text, so they are assembled by hand, never formatted.
std::string quoted(std::string_view s) { return stdmsg::debug_quote(s); }

std::string line_message(size_t line, const std::string& path, std::string_view text, std::string_view tail) {
    std::string out = "line " + std::to_string(line) + " of " + path + ": " + quoted(text) + " ";
    out += tail;
    return out;
}

// Expects trimmed text, since the leading @ is tested at index 0. A `:@` counts wherever it
// stands, so a text value such as `a:@b` is read as a set reference and not as literal text.
bool is_set_reference(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed[0] == '@' || trimmed.find(":@") != std::string_view::npos);
}

// The whole file, or why not. A folder, a FIFO or device, or a file too large to hold is refused.
Result<std::string, std::string> read_file(const std::string& path) {
    Result<std::string, files::IoError> bytes = files::read_path(path, SET_FILE_MAX_BYTES);
    if (bytes.is_err()) return vesk::err(bytes.error().display());
    return std::move(*bytes);
}

// The usable lines of a set file: (line number from 1, trimmed text), skipping blanks and comments.
std::vector<std::pair<size_t, std::string_view>> member_lines(std::string_view text) {
    // The views point into `text`, so the caller's string must outlive the returned lines.
    std::vector<std::pair<size_t, std::string_view>> out;
    size_t number = 0;
    size_t from = 0;
    // `<=` lets a text ending in a newline run once more: "a\n" has size 2, the second round
    // starts at 2, finds an empty last line and stops. An empty text takes the same path and
    // yields no members.
    while (from <= text.size()) {
        size_t nl = text.find('\n', from);
        const bool last = nl == std::string_view::npos;
        if (last) nl = text.size();
        std::string_view line = text.substr(from, nl - from);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Counted before blanks and comments are skipped, so the number matches the line's place
        // in the file.
        ++number;
        line = unicode::trim(line);
        // The test follows the trim, so an indented # line is a comment too. A # further along
        // stays part of the member.
        if (!line.empty() && line[0] != '#') out.emplace_back(number, line);
        if (last) break;
        from = nl + 1;
    }
    return out;
}

std::optional<Cidr> block_or_address(std::string_view text) {
    if (auto c = parse_cidr(text)) return c;
    if (auto ip = parse_ip(text)) return Cidr{*ip, static_cast<uint8_t>(ip->width_bits())};
    return std::nullopt;
}

// The first line that does not read refuses the whole set, so a set is never partly loaded. A file
// without usable lines gives an empty set, which holds nothing.
Result<SetData, std::string> load_lines(const token::TokenKind& kind, ValueKind value_kind, Field field,
                                        const std::string& path, std::string_view text,
                                        const std::optional<orbit::OrbitGroup>& group,
                                        const Names& names) {
    const auto lines = member_lines(text);
    switch (value_kind) {
        case ValueKind::Number:
        case ValueKind::Bytes:
        case ValueKind::Duration: {
            std::vector<Decimal> values;
            values.reserve(lines.size());
            for (const auto& [number, line] : lines) {
                // A line naming another set would load files from inside a set file (a file naming
                // itself would never end): such a line is no number.
                if (is_set_reference(line)) return vesk::err(line_message(number, path, line, "is not a number"));
                // Members go through the same reader as a value written in the clause, so `1_000`
                // in a number file is 1000 here too. The lines are never empty, so Op::Eq, which
                // only the empty-value message would spell, has no effect.
                Msg v = parse_value(kind, value_kind, field, Op::Eq, line, names);
                if (!v) return vesk::err(std::move(v).error());
                // parse_value can answer with something other than a number: for the family field
                // of an IP token it returns a Family value whatever the value kind.
                const Value::Num* num = v->as<Value::Num>();
                if (num == nullptr) return vesk::err(line_message(number, path, line, "is not a number"));
                values.push_back(num->value);
            }
            // holds_num does a binary search and depends on this order. Duplicates may stay, as
            // they do not change the answer.
            std::sort(values.begin(), values.end());
            return SetData{SetData::Nums{std::move(values)}};
        }
        case ValueKind::Instant:
            return vesk::err(std::string("a set of instants is not a comparison this field makes"));
        case ValueKind::Ip:
        case ValueKind::Cidr: {
            SetData::Nets nets;
            for (const auto& [number, line] : lines) {
                auto block = block_or_address(line);
                if (!block) return vesk::err(line_message(number, path, line, "is not an address or a block"));
                const bool v6 = !block->addr.is_v4();
                auto entry = std::find_if(nets.by_prefix.begin(), nets.by_prefix.end(), [&](const SetData::NetEntry& e) {
                    return e.prefix == block->prefix && e.v6 == v6;
                });
                if (entry == nets.by_prefix.end()) {
                    nets.by_prefix.push_back(SetData::NetEntry{block->prefix, v6, {}});
                    // push_back may move the vector's storage, so the iterator has to be taken
                    // again.
                    entry = nets.by_prefix.end() - 1;
                }
                entry->networks.insert(network_number(block->addr, block->prefix));
            }
            // The membership tests accept a match in any entry, so the order decides only how soon
            // they stop, not what they answer.
            std::stable_sort(nets.by_prefix.begin(), nets.by_prefix.end(),
                             [](const SetData::NetEntry& a, const SetData::NetEntry& b) { return a.prefix > b.prefix; });
            return SetData{std::move(nets)};
        }
        case ValueKind::Version: {
            std::vector<Version> values;
            for (const auto& [number, line] : lines) {
                auto v = Version::parse(line);
                if (!v) return vesk::err(line_message(number, path, line, "is not a version"));
                values.push_back(std::move(*v));
            }
            // Must be the comparison that holds_version searches with. Versions that compare equal
            // keep their file order.
            std::stable_sort(values.begin(), values.end(),
                             [](const Version& a, const Version& b) { return Version::compare(a, b) < 0; });
            return SetData{SetData::Versions{std::move(values)}};
        }
        case ValueKind::Text: {
            SetData::Text set;
            // The group and the fold flag travel with the members, so that holds_text can bring a
            // probe into the same form.
            set.group = group;
            set.fold = folds_text(field);
            set.members.reserve(lines.size());
            // Lines that differ only in what the folding removes become one member.
            for (const auto& [number, line] : lines) set.members.insert(fold_member(line, set.group, set.fold));
            return SetData{std::move(set)};
        }
        case ValueKind::Quantity: {
            std::vector<std::pair<quantity::Family, Decimal>> values;
            for (const auto& [number, line] : lines) {
                auto q = quantity::parse(line);
                if (!q) return vesk::err(line_message(number, path, line, "is not a quantity (a number and a unit)"));
                values.emplace_back(q->family, std::move(q->base));
            }
            // Pairs sort by family first and base value second, the order holds_quantity searches
            // in.
            std::sort(values.begin(), values.end());
            return SetData{SetData::Quantities{std::move(values)}};
        }
        // Claim lines are kept exactly as text, with no group and no folding. A line `42` is the
        // text "42", so holds_text finds "42" but not "42.0", although parse_value would read a
        // single claim value 42 as a number.
        case ValueKind::Claims: {
            SetData::Text set;
            set.members.reserve(lines.size());
            for (const auto& [number, line] : lines) set.members.insert(std::string(line));
            return SetData{std::move(set)};
        }
        case ValueKind::SubMatch:
            return vesk::err(std::string("`match` names one declared sub-pattern, not a set"));
    }
    return vesk::err(std::string("a set of instants is not a comparison this field makes"));
}

// Handles both spellings, `@file` and `GROUP:@file`. The caller must have checked
// is_set_reference, because the first character is read without an emptiness test and `:@` is
// assumed to be present when @ does not lead.
Msg load_set(const token::TokenKind& kind, ValueKind value_kind, Field field, Op op, std::string_view trimmed,
             const Names& names) {
    // A set only answers whether it holds a value, which gives less-than and greater-than no
    // meaning. Refused before the file is touched.
    if (is_ordering(op)) return fail("a set takes `" + std::string(name(field)) + ":` `=` or `!=`, not an ordering");
    std::optional<orbit::OrbitGroup> group;
    std::string_view file;
    // A leading @ wins over a later `:@`: in `@a:@b` the file name is `a:@b`.
    if (trimmed[0] == '@') {
        file = trimmed.substr(1);
    } else {
        // For `fold:@names.txt` the mark is at 4, the word is "fold" and the file name starts at
        // 6.
        const size_t mark = trimmed.find(":@");
        const std::string_view word = trimmed.substr(0, mark);
        group = orbit::OrbitGroup::parse(word);
        if (!group)
            return fail(quoted(word) +
                        " is not an orbit group; the groups are case, shape, notation, ip, url, time, path, fold "
                        "and numeric, and every typed relation is one of the same name");
        file = trimmed.substr(mark + 2);
    }
    // Must come before the next step, which reads file[0].
    if (file.empty()) return fail("a set needs a file after @");

    std::string path(file);
    // Only a leading slash makes a name absolute. Without a base folder a relative name is left as
    // it is and resolves against the working directory of the process.
    if (names.base_dir != nullptr && file[0] != '/') path = (*names.base_dir / std::string(file)).string();
    auto bytes = read_file(path);
    if (!bytes) return fail("cannot read the set " + path + ": " + bytes.error());
    // This string owns the characters that the member lines in load_lines point into, so it has to
    // live until that call returns.
    const std::string text = utf8::decode_lossy(encoding::decode(std::move(bytes).value()));

    // load_lines looks at the group only for text sets; without this test a group on another kind
    // would be dropped silently.
    if (group && value_kind != ValueKind::Text)
        return fail("a group folds text; `" + std::string(name(field)) + "` compares in another type");

    auto data = load_lines(kind, value_kind, field, path, text, group, names);
    if (!data) return fail(std::move(data).error());
    // The reference keeps the text as written next to the data. Copies of the pointer share one
    // loaded set, and const keeps it unchanged after this point.
    return Value{Value::Set{SetRef{std::string(trimmed), std::make_shared<const SetData>(std::move(data).value())}}};
}

// The set's own lets are asked first and so hide a library let of the same name. A library entry
// that is present but holds nothing counts as undeclared.
Msg sub_match(Op op, std::string_view trimmed, const Names& names) {
    if (is_ordering(op)) return fail("`match` takes `:` `=` or `!=`, not an ordering");
    if (const auto* let = names.own_let_of(trimmed)) return Value{Value::Sub{SubRef{std::string(trimmed), *let}}};
    if (const auto* let = names.library_let_of(trimmed); let != nullptr && *let)
        return Value{Value::Sub{SubRef{std::string(trimmed), *let}}};
    return fail("`match` names a declared sub-pattern; " + quoted(trimmed) + " is not one (declare it with `let " +
                std::string(trimmed) + " = ...`)");
}

}  // namespace

// Consulted when a text set is loaded. A single text value is returned by parse_value as written,
// without this folding.
bool folds_text(Field field) {
    switch (field) {
        case Field::Scheme:
        case Field::Host:
        case Field::Domain:
        case Field::Issuer:
        case Field::Oui:
        case Field::Algo:
            return true;
        default:
            return false;
    }
}

// Called for members at load time and for probes in holds_text, so both change together. A group
// takes precedence and `fold` is then ignored. The ASCII fold leaves bytes outside A to Z alone,
// so UTF-8 sequences stay intact.
std::string fold_member(std::string_view text, const std::optional<orbit::OrbitGroup>& group, bool fold) {
    if (group) return orbit::canonical(text, *group);
    std::string out(text);
    if (fold) {
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

u128 network_number(const IpAddr& addr, unsigned prefix) {
    const unsigned width = static_cast<unsigned>(addr.width_bits());
    const u128 value = addr.as_u128();
    if (prefix >= width) return value;
    // For IPv6 the shift below would be by 128, the full width of the type, which is undefined.
    if (prefix == 0) return 0;
    const u128 host_bits = (u128{1} << (width - prefix)) - 1;
    return value & ~host_bits;
}

// The order of the tests matters: set references are recognised for every kind, sub-patterns and
// address families come next, and text is answered before the emptiness check. What is left must
// be non-empty and is read by kind.
Result<Value, std::string> parse_value(const token::TokenKind& kind, ValueKind value_kind, Field field, Op op,
                                       std::string_view text, const Names& names) {
    const std::string_view trimmed = unicode::trim(text);
    if (is_set_reference(trimmed)) return load_set(kind, value_kind, field, op, trimmed, names);
    if (value_kind == ValueKind::SubMatch) return sub_match(op, trimmed, names);
    if (field == Field::Family && kind == token::TokenKind::Ip) {
        if (trimmed == "v4") return Value{Value::Family{false}};
        if (trimmed == "v6") return Value{Value::Family{true}};
        return fail(quoted(trimmed) + " is not an address family; the families are v4 and v6");
    }
    // Stands before the emptiness test, so an empty text is a valid value here while the kinds
    // below refuse it.
    if (value_kind == ValueKind::Text) return Value{Value::Text{std::string(trimmed)}};
    if (trimmed.empty())
        return fail("`" + std::string(name(field)) + "` needs a value after `" + std::string(spelled(op)) + "`");

    switch (value_kind) {
        case ValueKind::Number: {
            std::string kept;
            kept.reserve(trimmed.size());
            // Drops the three signs wherever they stand: `$1_250` reads as 1250. A percent sign
            // does not scale, so `50%` is 50 and not 0.5.
            for (char c : trimmed) {
                if (c != '$' && c != '%' && c != '_') kept.push_back(c);
            }
            if (auto d = Decimal::parse(kept)) return Value{Value::Num{std::move(*d)}};
            return fail(quoted(trimmed) + " is not a number");
        }
        case ValueKind::Bytes:
            if (auto d = parse_bytes(trimmed)) return Value{Value::Num{std::move(*d)}};
            return fail(quoted(trimmed) + " is not a byte size (10B, 512KB, 1.5GiB)");
        case ValueKind::Duration:
            if (auto d = parse_duration(trimmed)) return Value{Value::Num{std::move(*d)}};
            return fail(quoted(trimmed) + " is not a duration; write the unit: 500ms, 2s, 3h20m");
        case ValueKind::Instant:
            // `now` stays a marker and is not turned into a time while the clause is read.
            if (trimmed == "now") return Value{Value::Now{}};
            if (auto c = parse_civil(trimmed)) return Value{Value::Instant{*c}};
            return fail(quoted(trimmed) + " is not a timestamp (2026-09-01, 2026-09-01T12:00:00Z, 12:30)");
        case ValueKind::Ip:
            if (auto ip = parse_ip(trimmed)) return Value{Value::Ip{*ip}};
            return fail(quoted(trimmed) + " is not an IP address");
        case ValueKind::Cidr:
            if (auto c = parse_cidr(trimmed)) return Value{Value::Cidr{c->addr, c->prefix}};
            // Only this field takes a bare address as a block of one. In a set file a bare address
            // is accepted for either address kind, through block_or_address.
            if (field == Field::In) {
                if (auto ip = parse_ip(trimmed)) return Value{Value::Cidr{*ip, static_cast<uint8_t>(ip->width_bits())}};
            }
            return fail(quoted(trimmed) + " is not a CIDR block (10.0.0.0/8)");
        case ValueKind::Version:
            if (auto v = Version::parse(trimmed)) return Value{Value::Version{std::move(*v)}};
            return fail(quoted(trimmed) + " is not a version (2.0, 1.2.3-beta)");
        case ValueKind::Quantity:
            if (auto q = quantity::parse(trimmed)) return Value{Value::Quantity{q->family, std::move(q->base)}};
            return fail(quoted(trimmed) +
                        " is not a quantity; write a number and a unit: 5kg, -40°C, 3.2GHz, 40%, 1GiB, 2h");
        case ValueKind::Claims:
            // A claim that reads as a decimal becomes a number and anything else stays text, so
            // this kind has no failure of its own. The signs that Number strips are not stripped
            // here.
            if (auto d = Decimal::parse(trimmed)) return Value{Value::Num{std::move(*d)}};
            return Value{Value::Text{std::string(trimmed)}};
        // Both kinds have returned above; the labels only complete the switch.
        case ValueKind::Text:
        case ValueKind::SubMatch:
            break;
    }
    return Value{Value::Text{std::string(trimmed)}};
}

// ---- Membership ---------------------------------------------------------------------------------

namespace {

// The last element not greater than the probe, tested for equality.
template <class T, class Less>
bool sorted_holds(const std::vector<T>& values, const T& probe, Less less) {
    // Needs `values` sorted by the same `less`. In {1, 3, 5} a probe of 3 lands on 5, steps back
    // to 3 and matches; a probe of 4 steps back to 3 as well and fails. A probe below the first
    // element, or an empty vector, stops at begin.
    auto it = std::upper_bound(values.begin(), values.end(), probe, less);
    if (it == values.begin()) return false;
    --it;
    return !less(*it, probe);
}

}  // namespace

// Like its siblings, answers false when no data is attached or when the set was loaded as another
// alternative.
bool SetRef::holds_num(const Decimal& value) const {
    const auto* nums = data ? std::get_if<SetData::Nums>(&data->data) : nullptr;
    return nums != nullptr && sorted_holds(nums->values, value, std::less<Decimal>{});
}

bool SetRef::holds_ip(const IpAddr& addr) const {
    const auto* nets = data ? std::get_if<SetData::Nets>(&data->data) : nullptr;
    if (nets == nullptr) return false;
    const bool v6 = !addr.is_v4();
    for (const SetData::NetEntry& e : nets->by_prefix) {
        if (e.v6 == v6 && e.networks.count(network_number(addr, e.prefix)) != 0) return true;
    }
    return false;
}

bool SetRef::holds_block(const IpAddr& addr, uint8_t prefix) const {
    const auto* nets = data ? std::get_if<SetData::Nets>(&data->data) : nullptr;
    if (nets == nullptr) return false;
    const bool v6 = !addr.is_v4();
    for (const SetData::NetEntry& e : nets->by_prefix) {
        if (e.v6 == v6 && e.prefix <= prefix && e.networks.count(network_number(addr, e.prefix)) != 0) return true;
    }
    return false;
}

bool SetRef::holds_version(const Version& version) const {
    const auto* versions = data ? std::get_if<SetData::Versions>(&data->data) : nullptr;
    return versions != nullptr &&
           sorted_holds(versions->values, version,
                        [](const Version& a, const Version& b) { return Version::compare(a, b) < 0; });
}

bool SetRef::holds_text(std::string_view text) const {
    const auto* set = data ? std::get_if<SetData::Text>(&data->data) : nullptr;
    return set != nullptr && set->members.count(fold_member(text, set->group, set->fold)) != 0;
}

// The family is part of the probe, so equal base values of different families do not match.
bool SetRef::holds_quantity(quantity::Family family, const Decimal& value) const {
    const auto* qs = data ? std::get_if<SetData::Quantities>(&data->data) : nullptr;
    return qs != nullptr && sorted_holds(qs->values, std::make_pair(family, value),
                                         std::less<std::pair<quantity::Family, Decimal>>{});
}

}  // namespace vesk::typed
