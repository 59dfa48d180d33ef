// Reading template text into its parts. Messages hold literal braces (${...}), so they are built by
// concatenation and never go through a format string.
#include <array>
#include <string>

#include "base/ascii.h"
#include "base/stdmsg.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "output/rewrite.h"

namespace vesk::rewrite {

namespace {

// Builds the error the parsers below return. Reached from parse_full, `offset` is the byte of the
// `$` or the backslash that opens the faulty piece: the inner parsers hand on the offset they were
// given and do not count further into the body.
Err<TemplateError> fail(std::string message, size_t offset) {
    return err(TemplateError{std::move(message), offset});
}

// An axis with the keys that may follow its dot. Empty `keys` means it takes none, and
// parse_reading then refuses a key. The views point at string literals and at the arrays below, so
// nothing is owned here.
struct AxisKeys {
    std::string_view axis;
    std::span<const std::string_view> keys;
};

// The order inside these arrays is the order `joined` lists the keys in an error message; the
// lookup does not depend on it. One key may stand under several axes, as `count` does, because a
// key is sought only within its own axis.
constexpr std::array<std::string_view, 4> baseline_keys{"scope", "mean", "spread", "count"};
constexpr std::array<std::string_view, 5> spectral_keys{"entropy", "period", "strength", "novelty", "texture"};
constexpr std::array<std::string_view, 4> echo_keys{"count", "occurrence", "period", "rung"};
constexpr std::array<std::string_view, 5> template_keys{"rarity", "cut", "template", "count", "covered"};
constexpr std::array<std::string_view, 1> nesting_keys{"depth"};
constexpr std::array<std::string_view, 2> seam_keys{"on", "grain"};
constexpr std::array<std::string_view, 2> ambiguous_keys{"contested", "grain"};
constexpr std::array<std::string_view, 4> gravity_keys{"strain", "bound", "class", "grain"};
constexpr std::array<std::string_view, 3> construct_keys{"role", "depth", "begins"};
constexpr std::array<std::string_view, 2> phase_keys{"phase", "period"};
constexpr std::array<std::string_view, 4> join_keys{"occurs", "other", "rung", "key"};
constexpr std::array<std::string_view, 1> field_keys{"index"};

// The axes a reading may name, in the order error messages list them.
const std::array<AxisKeys, 17> axes{{
    {"kind", {}},
    {"guard", {}},
    {"route", {}},
    {"magnitude", {}},
    {"baseline", baseline_keys},
    {"spectral", spectral_keys},
    {"echo", echo_keys},
    {"order", {}},
    {"template", template_keys},
    {"nesting", nesting_keys},
    {"seam", seam_keys},
    {"ambiguous", ambiguous_keys},
    {"gravity", gravity_keys},
    {"construct", construct_keys},
    {"phase", phase_keys},
    {"join", join_keys},
    {"field", field_keys},
}};

template <class Names>
std::string joined(const Names& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// The names alone, which `joined` cannot give because an entry of `axes` is a struct and not a
// text.
std::string all_axis_names() {
    std::string out;
    for (const AxisKeys& a : axes) {
        if (!out.empty()) out += ", ";
        out += a.axis;
    }
    return out;
}

// `${@...}` in a report template, `body` being the text after `@`.
Result<part::Reading, TemplateError> parse_reading(std::string_view body, size_t offset) {
    part::Reading reading;
    const size_t colon = body.find(':');
    std::string_view axis_text = body.substr(0, colon);
    if (colon != std::string_view::npos) {
        // The accessors are read before the axis, so when both are wrong the accessor's error is
        // the one returned. A colon with nothing after it fails too: parse_accessors then sees one
        // empty piece, which names no accessor.
        auto chain = parse_accessors(body.substr(colon + 1), offset);
        if (!chain) return fail(std::move(chain.error().message), offset);
        reading.accessors = std::move(*chain);
    }
    // The index may sit on the axis or on its key: `echo[2].count` and `echo.count[2]` both split
    // into the base `echo.count` and the index 2. The dot left in the base then parts the axis
    // from the key.
    auto split = split_index(axis_text, offset);
    if (!split) return err(std::move(split.error()));
    const std::string& base = split->base;
    if (std::holds_alternative<EveryIndex>(split->index))
        return fail("${@" + base + "[*]}: an axis written bare already joins every reading; [i] picks one", offset);
    if (const uint64_t* i = std::get_if<uint64_t>(&split->index)) reading.index = *i;

    const size_t dot = base.find('.');
    const std::string axis = base.substr(0, dot);
    const AxisKeys* found = nullptr;
    for (const AxisKeys& a : axes)
        if (a.axis == axis) found = &a;
    if (!found) return fail("${@" + axis + "} reads no axis; the axes are " + all_axis_names(), offset);
    // The test is on the dot and not on an empty key, so `${@echo.}` is refused as an unknown key
    // instead of passing for a bare `echo`. The first dot splits: `echo.count.x` seeks a key
    // `count.x` and fails.
    if (dot != std::string::npos) {
        const std::string key = base.substr(dot + 1);
        if (found->keys.empty())
            return fail("${@" + axis + "} states one value and takes no ." + key + " after it", offset);
        bool known = false;
        for (std::string_view k : found->keys) known = known || k == key;
        if (!known)
            return fail("${@" + axis + "." + key + "} reads nothing; " + axis + " states " + joined(found->keys),
                        offset);
        reading.key = key;
    }
    // An axis that has keys may still be written bare, as `${@echo}`; `key` then stays unset, and
    // no default is filled in.
    reading.axis = axis;
    return reading;
}

// Turns a parsed reference into the part that renders it. The name and the accessors are moved
// out, each once because a single branch runs, so the caller must not use `ref` afterwards.
Part part_of(Reference&& ref) {
    return std::visit(
        [&](auto&& f) -> Part {
            using F = std::decay_t<decltype(f)>;
            // The initialisers follow the member order of the part structs; in `part::Indexed` the
            // accessors come before the index.
            if constexpr (std::is_same_v<F, WholeField>) return part::Whole{std::move(ref.accessors)};
            else if constexpr (std::is_same_v<F, NamedField>) return part::Named{std::move(f.name), std::move(ref.accessors)};
            else if constexpr (std::is_same_v<F, IndexedField>)
                return part::Indexed{std::move(f.name), std::move(ref.accessors), f.index};
            else return part::Every{std::move(f.name), std::move(ref.accessors)};
        },
        std::move(ref.field));
}

// One `${...}` body; `offset` is that of its `$`.
Result<Part, TemplateError> parse_body(std::string_view body, size_t offset, std::span<const std::string> names,
                                       bool report) {
    const size_t colon = body.find(':');
    if (report) {
        // Report names are tried before captures, so in a report template `${path}` is the report
        // field even when the pattern binds a capture called `path`. The whole text before the
        // colon must match: `path[0]` is no report field and goes on to parse_field.
        if (auto field = ReportField::parse(body.substr(0, colon))) {
            part::Report rep{{}, *field};
            // A colon with nothing after it is let through here: `${line:}` reads as `${line}`.
            // For a capture or an axis the same empty text reaches parse_accessors and fails.
            if (colon != std::string_view::npos && colon + 1 < body.size()) {
                auto chain = parse_accessors(body.substr(colon + 1), offset);
                if (!chain) return err(std::move(chain.error()));
                rep.accessors = std::move(*chain);
            }
            return Part{std::move(rep)};
        }
    }
    if (!body.empty() && body[0] == '@') {
        if (!report)
            return fail("${" + std::string(body) +
                            "} reads an axis, which a scan's --format renders; the bytes a rewrite splices in have no "
                            "explanation to read",
                        offset);
        auto reading = parse_reading(body.substr(1), offset);
        if (!reading) return err(std::move(reading.error()));
        return Part{std::move(*reading)};
    }
    auto ref = parse_field(body, offset, names);
    if (!ref) return err(std::move(ref.error()));
    return part_of(std::move(*ref));
}

}  // namespace

std::optional<ReportField> ReportField::parse(std::string_view name) {
    using K = ReportField::Kind;
    static constexpr std::array<std::pair<std::string_view, K>, 10> names{{
        {"path", K::Path},
        {"line", K::Line},
        {"col", K::Col},
        {"start", K::Start},
        {"end", K::End},
        {"pattern", K::Pattern},
        {"rule", K::Rule},
        {"severity", K::Severity},
        {"message", K::Message},
        {"fix", K::Fix},
    }};
    for (const auto& [written, kind] : names)
        if (written == name) return ReportField{kind};
    return std::nullopt;
}

// One pass from left to right, stopping at the first error. With the one capture name `id`,
// `a$$b${1:upper}c` becomes the literal `a$b`, a Named part `id` with the accessor Upper, and the
// literal `c`.
Result<Template, TemplateError> Template::parse_full(std::string_view text, std::span<const std::string> names,
                                                     bool report) {
    Template out;
    std::string literal;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // The backslash is looked at before the `$`, and `\$` is not among the escapes, so it
        // fails as unknown; a literal `${` is written `$${`.
        if (c == '\\') {
            if (i + 1 == text.size()) return fail("a backslash ends the template; write \\\\ for a backslash", i);
            const char e = text[i + 1];
            if (e == '\\') literal += '\\';
            else if (e == 'n') literal += '\n';
            else if (e == 't') literal += '\t';
            else {
                // Quote the whole character after the backslash, not just its first byte.
                const auto d = utf8::decode_one_lossy(text, i + 1);
                return fail("unknown escape \\" + std::string(text.substr(i + 1, d.len)) +
                                "; a template knows \\n, \\t and \\\\",
                            i);
            }
            i += 2;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            literal += '$';
            i += 2;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            // The text gathered so far goes in first, which keeps the parts in template order.
            // Empty literals are not stored, and two literals never stand side by side, since one
            // is pushed only before a reference or at the end.
            if (!literal.empty()) out.parts.push_back(part::Literal{std::move(literal)});
            // A moved-from string holds unspecified contents, so it has to be cleared before it
            // gathers the next literal.
            literal.clear();
            // The first `}` closes the reference, and the body is passed on raw: escapes and `$$`
            // have no meaning inside it. `${}` gives an empty body, which parse_field refuses.
            const size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) return fail("unterminated ${...}", i);
            auto part = parse_body(text.substr(i + 2, close - i - 2), i, names, report);
            if (!part) return err(std::move(part.error()));
            out.parts.push_back(std::move(*part));
            i = close + 1;
            continue;
        }
        // Copying byte by byte leaves UTF-8 sequences intact. A `$` followed by neither `$` nor
        // `{` stands for itself, and so does a `}` outside a reference.
        literal += c;
        ++i;
    }
    if (!literal.empty()) out.parts.push_back(part::Literal{std::move(literal)});
    return out;
}

// Resolves a name or a position against the pattern's captures, so a register in the result has a
// name found in `names`. With the names `ip` and `host`, `2[0]:upper` gives an IndexedField `host`
// with index 0 and the chain Upper.
Result<Reference, TemplateError> parse_field(std::string_view text, size_t offset,
                                             std::span<const std::string> names) {
    Reference ref;
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // Accessors first, so an accessor error is reported before any error of the name.
    if (colon != std::string_view::npos) {
        auto chain = parse_accessors(text.substr(colon + 1), offset);
        if (!chain) return err(std::move(chain.error()));
        ref.accessors = std::move(*chain);
    }
    if (name.empty()) return fail("empty capture name in ${...}", offset);
    // parse_body takes bodies that start with `@` itself, so this refusal serves callers that
    // parse a lone reference, such as reference_error.
    if (name[0] == '@')
        return fail("${@" + std::string(name.substr(1)) +
                        "} reads an axis, which a --format or report template renders and a reference to the "
                        "match's bytes cannot",
                    offset);
    auto split = split_index(name, offset);
    if (!split) return err(std::move(split.error()));
    const std::string& base = split->base;

    // Compared as text before any number is read, so the whole match can be referenced even when
    // the pattern binds no capture.
    if (base == "0") {
        if (!std::holds_alternative<NoIndex>(split->index))
            return fail("${0} is the whole match and takes no index", offset);
        ref.field = WholeField{};
        return ref;
    }

    std::string register_name;
    // Digits are taken as a position, even if a capture bears that very name. An empty base, as in
    // `${[1]}`, comes this way too and is refused.
    if (base.empty() || ascii::all_digits(base)) {
        uint64_t number = 0;
        if (auto why = ascii::read_u64(base, number))
            return fail("capture number " + stdmsg::debug_quote(base) + " is out of range: " + std::string(*why),
                        offset);
        // The bounds must be checked before the lookup below. Positions count from 1: with two
        // names `${2}` takes `names[1]` and `${3}` fails, while 0 would wrap around in `number -
        // 1`.
        if (number == 0 || number > names.size())
            return fail("template references ${" + std::to_string(number) + "} but the pattern binds " +
                            std::to_string(names.size()) + " capture(s)",
                        offset);
        register_name = names[number - 1];
    } else {
        bool known = false;
        // The base has lost its index by now, so `req[2].host` is sought as `req.host`.
        for (const std::string& n : names) known = known || n == base;
        if (!known)
            return fail("template references ${" + base + "} but the pattern binds no such capture", offset);
        register_name = base;
    }

    if (std::holds_alternative<NoIndex>(split->index)) ref.field = NamedField{std::move(register_name)};
    else if (const uint64_t* i = std::get_if<uint64_t>(&split->index))
        ref.field = IndexedField{std::move(register_name), *i};
    else ref.field = EveryField{std::move(register_name)};
    return ref;
}

// Walks the dotted segments, takes the bracketed index off whichever one carries it and joins the
// rest again: `req[2].host` gives the base `req.host` and the index 2. It does not check that the
// base names anything; its callers do.
Result<SplitName, TemplateError> split_index(std::string_view name, size_t offset) {
    SplitName out{{}, NoIndex{}};
    bool indexed = false;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        // Dots split before brackets are looked at, so `a[1.2]` yields the segment `a[1` and fails
        // for want of a closing bracket.
        const std::string_view segment = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::string_view base = segment;
        const size_t open = segment.find('[');
        if (open != std::string_view::npos) {
            base = segment.substr(0, open);
            if (segment.back() != ']' || open + 1 == segment.size())
                return fail(stdmsg::debug_quote(segment) + ": an index closes with ], as in " + std::string(base) + "[0]",
                            offset);
            // The check above guarantees a `]` after the `[`, so the segment has at least `open +
            // 2` bytes and this subtraction cannot wrap.
            const std::string_view index_text = segment.substr(open + 1, segment.size() - open - 2);
            Index index = EveryIndex{};
            if (index_text != "*") {
                uint64_t value = 0;
                if (auto why = ascii::read_u64(index_text, value))
                    return fail(stdmsg::debug_quote(segment) + ": an index is a number counted from 0, or * for every one: " +
                                    std::string(*why),
                                offset);
                index = value;
            }
            // One index is allowed across the whole name and not per segment: `a[0].b[1]` fails
            // here at its second segment.
            if (indexed)
                return fail(stdmsg::debug_quote(name) + " carries two indexes; a reference carries one", offset);
            indexed = true;
            out.index = index;
        }
        if (!out.base.empty()) out.base += '.';
        out.base += base;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Reads accessors separated by `|` into a chain in written order, the order in which they are
// applied. Blanks around a piece are trimmed, so `trim | first4` gives Trim, then First with a
// count of 4.
Result<Chain, TemplateError> parse_accessors(std::string_view text, size_t offset) {
    using K = Accessor::Kind;
    // Accessors written without a number. The six date words share the kind Date and differ in `n`
    // alone, which must agree with the part numbers given at `Accessor::n`.
    static constexpr std::array<std::pair<std::string_view, Accessor>, 24> plain{{
        {"upper", {K::Upper}},   {"lower", {K::Lower}},   {"trim", {K::Trim}},     {"scheme", {K::Scheme}},
        {"host", {K::Host}},     {"port", {K::Port}},     {"path", {K::Path}},     {"query", {K::Query}},
        {"user", {K::User}},     {"domain", {K::Domain}}, {"major", {K::Major}},   {"minor", {K::Minor}},
        {"patch", {K::Patch}},   {"year", {K::Date, 0}},  {"month", {K::Date, 1}}, {"day", {K::Date, 2}},
        {"hour", {K::Date, 3}},  {"minute", {K::Date, 4}}, {"second", {K::Date, 5}}, {"dir", {K::Dir}},
        {"name", {K::Name}},     {"ext", {K::Ext}},       {"value", {K::Value}},   {"unit", {K::Unit}},
    }};
    Chain chain;
    size_t start = 0;
    while (true) {
        const size_t bar = text.find('|', start);
        const std::string_view piece =
            unicode::trim(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        bool read = false;
        for (const auto& [written, accessor] : plain)
            if (written == piece) {
                chain.push_back(accessor);
                read = true;
                break;
            }
        // Once the prefix matches, the rest must be a range, and a bad one gives parse_range's
        // error instead of the list of accessors below. `octet2-3` passes on `2-3` and is stored
        // as Octet with n 2 and m 3.
        if (!read && piece.size() >= 5 && (piece.starts_with("octet") || piece.starts_with("group"))) {
            auto range = parse_range(piece.substr(5), offset);
            if (!range) return err(std::move(range.error()));
            chain.push_back({piece[0] == 'o' ? K::Octet : K::Group, range->first, range->second});
            read = true;
        } else if (!read && (piece.starts_with("first") || piece.starts_with("last"))) {
            // The two words differ in length, so the number is cut off after `word.size()` bytes:
            // `first4` and `last4` both leave `4`.
            const std::string_view word = piece.starts_with("first") ? "first" : "last";
            auto count = parse_count(piece.substr(word.size()), word, offset);
            if (!count) return err(std::move(count.error()));
            chain.push_back({word == "first" ? K::First : K::Last, *count});
            read = true;
        }
        // An empty piece ends up here as well, so a doubled, leading or trailing `|` is an error.
        if (!read)
            return fail("unknown accessor ':" + std::string(piece) +
                            "' (use upper/lower/trim; firstN/lastN; octetN[-M]; groupN[-M]; scheme/host/port/path/query; "
                            "user/domain; major/minor/patch; year/month/day/hour/minute/second; dir/name/ext; value/unit)",
                        offset);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return chain;
}

// A single number stands for a range of one: `3` gives 3 to 3, and `2-4` gives 2 to 4.
Result<std::pair<uint64_t, uint64_t>, TemplateError> parse_range(std::string_view text, size_t offset) {
    const size_t dash = text.find('-');
    const std::string_view from = text.substr(0, dash);
    const std::string_view to = dash == std::string_view::npos ? from : text.substr(dash + 1);
    uint64_t n = 0, m = 0;
    // read_u64 returns a reason when it fails, so a true result means a bad number. Refusing `n ==
    // 0` and `n > m` also keeps `m` at 1 or more; `3-2` and `0-2` both fail.
    if (ascii::read_u64(from, n) || ascii::read_u64(to, m) || n == 0 || n > m)
        return fail("bad index '" + std::string(text) + "' (use N or N-M, 1-based)", offset);
    return std::pair{n, m};
}

// `word` serves the messages alone; the caller has already cut it off `text`. Zero gets its own
// message because it is a readable number that would select nothing.
Result<uint64_t, TemplateError> parse_count(std::string_view text, std::string_view word, size_t offset) {
    uint64_t n = 0;
    if (auto why = ascii::read_u64(text, n))
        return fail(std::string(word) + std::string(text) + ": " + std::string(*why) + "; write " + std::string(word) +
                        "N, as in " + std::string(word) + "4",
                    offset);
    if (n == 0)
        return fail(std::string(word) + "0 names no characters; write " + std::string(word) + "N with N at least 1",
                    offset);
    return n;
}

}  // namespace vesk::rewrite
