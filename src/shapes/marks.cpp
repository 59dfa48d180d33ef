/*
 * Takes the marks out of example texts and reads the brace-written fields of a `fields` line. One
 * pass, scan_at_offsets, builds the plain text, the marks and their brace offsets together, and
 * reports a failure at a byte offset of the source. scan and parse turn that offset into a column;
 * parse_lines turns it into a line and column, and on success moves stars inward before it cuts
 * the text into lines. read_field_marks follows a separate, flat grammar and shares just the hint
 * lookup and the name and column helpers.
 */
#include "shapes/marks.h"

#include <algorithm>
#include <array>

#include "base/narrow.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::infer::marks {

namespace {

constexpr std::string_view kOpensNoMark =
    "a { that opens no mark; a mark is {name:text}, and \\{ writes a literal brace";
constexpr std::string_view kClosesNoMark = "a } that closes no mark; \\} writes a literal brace";

struct HintRow {
    uint8_t hint;
    std::string_view name;
    std::initializer_list<std::string_view> accepted;
};

// Accepted names must be lower case and without their namespace, because Hint::parse normalises
// its input that way before comparing; an entry such as "Int32" could never match. Several types
// share a code, so "decimal" reads as Double and prints as "double".
const std::array<HintRow, 12>& hint_table() {
    static const std::array<HintRow, 12> table = {{
        {Hint::Int, "int", {"int", "long", "byte", "uint", "int16", "int32", "int64", "short", "sbyte", "ulong",
                            "uint16", "uint32", "uint64", "ushort", "bigint", "biginteger"}},
        {Hint::Double, "double", {"float", "double", "single", "decimal"}},
        {Hint::Bool, "bool", {"bool", "boolean"}},
        {Hint::Char, "char", {"char"}},
        {Hint::String, "string", {"string"}},
        {Hint::DateTime, "datetime", {"datetime", "datetimeoffset"}},
        {Hint::TimeSpan, "timespan", {"timespan"}},
        {Hint::Guid, "guid", {"guid"}},
        {Hint::Version, "version", {"version"}},
        {Hint::IpAddress, "ipaddress", {"ipaddress"}},
        {Hint::MailAddress, "mailaddress", {"mailaddress"}},
        {Hint::Uri, "uri", {"uri"}},
    }};
    return table;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool name_start(char c) { return ascii_letter(c) || c == '_'; }
bool name_char(char c) { return name_start(c) || ascii_digit(c); }

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

// Columns count code points, not bytes: in "é{" the brace is at byte 2 but column 2. The offset
// has to fall on a character boundary for the count to hold.
uint32_t column_at(std::string_view text, size_t offset) {
    return to_u32(utf8::count_code_points(text.substr(0, offset)) + 1);
}

// A failure of the reading, at a byte offset of the source text.
struct Failure {
    std::string message;
    size_t offset = 0;
};

// A mark still waiting for its `}`. It is held by index because the vector of marks grows, and may
// reallocate, while the mark is open.
struct Open {
    uint32_t mark;
    size_t brace;  // byte offset of its `{`
};

// The head of a mark after its `{` at `at`: [type]name*: ; the offset just past the `:`.
Result<size_t, Failure> read_head(std::string_view text, size_t at, Mark& mark) {
    // Syntax failures point at the `{`, wherever in the head the reading stopped. In
    // "{[int]count:5}" the `]` is at 5, the name covers 6 to 11, and the offset returned is 12.
    const Failure opens_no_mark{std::string(kOpensNoMark), at};
    size_t i = at + 1;
    if (i >= text.size()) return err(opens_no_mark);
    if (text[i] == '[') {
        // The search runs over the whole rest of the text, so a missing `]` may find one much
        // later; the character check on the type then refuses what lies between.
        const size_t close = text.find(']', i + 1);
        if (close == std::string_view::npos) return err(opens_no_mark);
        const std::string_view type = text.substr(i + 1, close - i - 1);
        const bool well_formed =
            !type.empty() && ascii_letter(type[0]) &&
            std::all_of(type.begin(), type.end(), [](char c) { return name_char(c) || c == '.'; });
        if (!well_formed) return err(opens_no_mark);
        mark.hint = Hint::parse(type);
        // Only a well-formed but unknown type gets this message; "[a b]" fails the check above and
        // is reported as a brace that opens no mark.
        if (mark.hint == Hint::None)
            return err(Failure{"[" + std::string(type) +
                                   "] names no type a mark knows; write one of int, long, double, decimal, bool, "
                                   "char, string, datetime, timespan, guid, version, ipaddress, mailaddress or uri",
                               at});
        mark.type = std::string(type);
        i = close + 1;
    }
    const size_t name_at = i;
    // Names here take no dots: "{a.b:x}" stops at the dot, which is neither `*` nor `:`, and
    // fails.
    if (i >= text.size() || !name_start(text[i])) return err(opens_no_mark);
    while (i < text.size() && name_char(text[i])) ++i;
    mark.name = std::string(text.substr(name_at, i - name_at));
    if (i < text.size() && text[i] == '*') {
        mark.starred = true;
        ++i;
    }
    if (i >= text.size() || text[i] != ':') return err(opens_no_mark);
    return i + 1;
}

// Keeps a stack of open marks, so marks nest properly and a `}` closes the innermost.
// "a{x:b{y:c}}d" gives the text "abcd", x at 1..3, y at 2..3 with x as parent, and braces 1 and 5.
Result<Scanned, Failure> scan_at_offsets(std::string_view text) {
    Scanned out;
    std::string& plain = out.marked.text;
    std::vector<Mark>& marks = out.marked.marks;
    plain.reserve(text.size());
    std::vector<Open> open;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '{' || text[i + 1] == '}')) {
                plain.push_back(text[i + 1]);
                i += 2;
            } else {
                // Only the backslash is consumed; the character after it goes through the loop as
                // usual. A backslash at the very end also lands here.
                plain.push_back('\\');
                ++i;
            }
        } else if (c == '{') {
            Mark mark;
            Result<size_t, Failure> past = read_head(text, i, mark);
            if (!past) return err(std::move(past).error());
            // The parent is read before this mark is pushed, otherwise the mark would become its
            // own parent.
            if (!open.empty()) mark.parent = open.back().mark;
            mark.start = mark.end = to_u32(plain.size());
            // marks.size() is this mark's index only until the push_back below. The three pushes
            // go together, so braces[k] belongs to marks[k].
            open.push_back({to_u32(marks.size()), i});
            out.braces.push_back(to_u32(i));
            marks.push_back(std::move(mark));
            i = *past;
        } else if (c == '}') {
            if (open.empty()) return err(Failure{std::string(kClosesNoMark), i});
            // Copied, since pop_back ends the life of the element and its brace offset is still
            // needed for the message.
            const Open closing = open.back();
            open.pop_back();
            Mark& mark = marks[closing.mark];
            mark.end = to_u32(plain.size());
            // Refusing empty marks is what upholds start < end for later readers. In "{a:{b:}}"
            // the inner mark is the one reported, as it closes first.
            if (mark.start >= mark.end)
                return err(Failure{"the mark {" + mark.name + ":} holds no text, so nothing says where the field stands",
                                   closing.brace});
            ++i;
        } else {
            plain.push_back(c);
            ++i;
        }
    }
    if (!open.empty())
        return err(Failure{"the mark {" + marks[open.back().mark].name + ":...} is never closed with a }",
                           open.back().brace});
    return out;
}

// Hands the star of each starred mark that spans lines to its first child, which must stand on
// the mark's first non-blank line; a failure names the mark's index.
std::optional<size_t> move_stars(Marked& m) {
    // Going up by index matters: a child has a higher index than its parent, so a child that
    // receives a star and itself spans lines is visited later and passes the star further in.
    for (size_t k = 0; k < m.marks.size(); ++k) {
        const Mark& mark = m.marks[k];
        if (!mark.starred) continue;
        const std::string_view covered = std::string_view(m.text).substr(mark.start, mark.end - mark.start);
        if (covered.find('\n') == std::string_view::npos) continue;
        // Marks are in opening order, so the first later one whose parent is k is the first direct
        // child; deeper descendants are skipped.
        size_t child = k + 1;
        while (child < m.marks.size() && m.marks[child].parent != k) ++child;
        if (child == m.marks.size()) return k;
        const std::string_view stretch =
            std::string_view(m.text).substr(mark.start, m.marks[child].start - mark.start);
        const size_t last_feed = stretch.rfind('\n');
        // Text before the last line feed means the child starts below the first non-blank line.
        // "{r*:head\n{n:1}}" fails because "head" comes first, while "{r*:\nid {n:1}}" passes
        // because only an empty line does.
        if (last_feed != std::string_view::npos && !blank(stretch.substr(0, last_feed))) return k;
        m.marks[k].starred = false;
        m.marks[child].starred = true;
    }
    return std::nullopt;
}

}  // namespace

uint8_t Hint::parse(std::string_view type_name) {
    std::string t(unicode::trim(type_name));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Longer prefixes come first and the loop stops at one match. Were "system." tried first,
    // "system.net.ipaddress" would become "net.ipaddress" and match nothing.
    for (std::string_view prefix : {"system.net.mail.", "system.net.", "system.numerics.", "system."}) {
        if (t.starts_with(prefix)) {
            t.erase(0, prefix.size());
            break;
        }
    }
    for (const HintRow& row : hint_table())
        if (std::find(row.accepted.begin(), row.accepted.end(), t) != row.accepted.end()) return row.hint;
    return Hint::None;
}

std::string_view Hint::name(uint8_t hint) {
    for (const HintRow& row : hint_table())
        if (row.hint == hint) return row.name;
    return {};
}

// Rebuilds the mark from its parts, so spaces trimmed off the accessor do not return: "{[int]n*: x
// }" comes back as "{[int]n*:x}".
std::string FieldMark::written() const {
    std::string out = "{";
    if (type) {
        out += '[';
        out += *type;
        out += ']';
    }
    out += name;
    if (starred) out += '*';
    if (accessor) {
        out += ':';
        out += *accessor;
    }
    out += '}';
    return out;
}

Result<Scanned, MarkError> scan(std::string_view text) {
    Result<Scanned, Failure> r = scan_at_offsets(text);
    if (!r) return err(MarkError{r.error().message, column_at(text, r.error().offset)});
    return std::move(r).value();
}

Result<Marked, MarkError> parse(std::string_view text) {
    Result<Scanned, MarkError> r = scan(text);
    if (!r) return err(std::move(r).error());
    return std::move(r->marked);
}

LineMarkError line_column(std::string_view text, size_t offset, std::string message) {
    const std::string_view before = text.substr(0, offset);
    const size_t feed = before.rfind('\n');
    const size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    return LineMarkError{to_u32(std::count(before.begin(), before.end(), '\n')), std::move(message),
                         to_u32(utf8::count_code_points(before.substr(line_start)) + 1)};
}

Result<std::vector<Marked>, LineMarkError> parse_lines(std::string_view text) {
    Result<Scanned, Failure> r = scan_at_offsets(text);
    if (!r) return err(line_column(text, r.error().offset, std::move(r).error().message));
    Marked& whole = r->marked;
    // Stars move while the marks are still whole; once cut, a starred mark would carry its star
    // onto each line it covers. The failure goes through braces because mark.start counts in the
    // plain text, not the source.
    if (std::optional<size_t> k = move_stars(whole))
        return err(line_column(text, r->braces[*k],
                               "the starred mark {" + whole.marks[*k].name +
                                   "*:...} spans lines, so its record begins at a mark inside it on its first "
                                   "line, and it holds none there"));

    std::vector<Marked> lines;
    const std::string_view plain = whole.text;
    // Maps a mark's index in the whole text to its index on the current line, and is reset for
    // each line kept.
    std::vector<std::optional<uint32_t>> index_here(whole.marks.size());
    size_t ls = 0;
    while (ls <= plain.size()) {
        const size_t feed = plain.find('\n', ls);
        // Without a further feed this steps past plain.size(), which ends the loop. A text ending
        // in a feed yields one more, empty line, dropped as blank.
        const size_t next = feed == std::string_view::npos ? plain.size() + 1 : feed + 1;
        size_t le = feed == std::string_view::npos ? plain.size() : feed;
        if (le > ls && plain[le - 1] == '\r') --le;
        const std::string_view line = plain.substr(ls, le - ls);
        if (!blank(line)) {
            Marked out;
            out.text = std::string(line);
            std::fill(index_here.begin(), index_here.end(), std::nullopt);
            for (size_t k = 0; k < whole.marks.size(); ++k) {
                const Mark& mark = whole.marks[k];
                // Clips the mark to the line. In "ab\ncd" a mark at 1..4 becomes 1..2 on the first
                // line and 0..1 on the second.
                const size_t s = std::max<size_t>(mark.start, ls), e = std::min<size_t>(mark.end, le);
                if (s >= e || blank(plain.substr(s, e - s))) continue;
                Mark copy = mark;
                copy.start = to_u32(s - ls);
                copy.end = to_u32(e - ls);
                // The parent has a lower index and encloses this mark's text, so it was already
                // kept on this line and its new index is set.
                copy.parent = mark.parent ? index_here[*mark.parent] : std::nullopt;
                index_here[k] = to_u32(out.marks.size());
                out.marks.push_back(std::move(copy));
            }
            lines.push_back(std::move(out));
        }
        ls = next;
    }
    return lines;
}

namespace {

std::string_view kNoHint =
    "] names no type a mark knows; write one of int, long, double, decimal, bool, char, string, datetime, "
    "timespan, guid, version, ipaddress, mailaddress or uri";

// A dotted field name: segments of a letter or `_`, then letters, digits and `_`.
bool dotted_name(std::string_view name) {
    if (name.empty()) return false;
    size_t at = 0;
    while (true) {
        const size_t dot = name.find('.', at);
        // After a trailing dot, `at` equals the size, which substr allows; the segment is then
        // empty, so "a." is refused just as "a..b" is.
        const std::string_view seg = name.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (seg.empty() || !name_start(seg[0]) || !std::all_of(seg.begin(), seg.end(), name_char)) return false;
        if (dot == std::string_view::npos) return true;
        at = dot + 1;
    }
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

Result<std::vector<FieldMark>, std::string> read_field_marks(std::string_view text) {
    std::vector<FieldMark> out;
    auto at_column = [&](size_t offset, std::string message) {
        return err("column " + std::to_string(column_at(text, offset)) + ": " + message);
    };
    size_t i = 0;
    while (true) {
        while (i < text.size() && ascii_space(text[i])) ++i;
        if (i == text.size()) break;
        if (text[i] != '{')
            return at_column(i, "a fields line holds marks, {name}, {[type]name}, {name*} or {name:accessor}");
        // The first `}` ends the mark: there is no nesting or escaping here, so an accessor cannot
        // contain one.
        const size_t close = text.find('}', i + 1);
        if (close == std::string_view::npos) return at_column(i, "the mark is never closed with a }");
        const std::string_view inner = text.substr(i + 1, close - i - 1);
        FieldMark mark;
        std::string_view head = inner;
        if (inner.starts_with('[')) {
            const size_t bracket = inner.find(']', 1);
            if (bracket == std::string_view::npos) return at_column(i, "the [type] is never closed with a ]");
            const std::string_view type = inner.substr(1, bracket - 1);
            // Unlike in an example mark, the bracket text has no character check, and parse trims
            // it, so "[ int ]" is accepted and stored with its spaces.
            mark.hint = Hint::parse(type);
            if (mark.hint == Hint::None) return at_column(i, "[" + std::string(type) + std::string(kNoHint));
            mark.type = std::string(type);
            head = inner.substr(bracket + 1);
        }
        std::string_view name = head;
        // The first colon splits, so "{a:b:c}" has the accessor "b:c". The name is not trimmed,
        // and "{a :b}" is refused.
        if (const size_t colon = head.find(':'); colon != std::string_view::npos) {
            const std::string_view accessor = unicode::trim(head.substr(colon + 1));
            if (accessor.empty())
                return at_column(i, "{" + std::string(inner) + "} names no accessor after its colon");
            mark.accessor = std::string(accessor);
            name = head.substr(0, colon);
        }
        // Checked after the accessor is cut off: "{a*:x}" is starred, while in "{a:x*}" the star
        // stays part of the accessor.
        if (name.ends_with('*')) {
            mark.starred = true;
            name.remove_suffix(1);
        }
        if (!dotted_name(name))
            return at_column(i, "{" + std::string(inner) +
                                    "} names no field; a name is alphanumerics and underscores, dots joining a field "
                                    "inside another");
        mark.name = std::string(name);
        out.push_back(std::move(mark));
        i = close + 1;
    }
    if (out.empty()) return err(std::string("a fields line names at least one field"));
    return out;
}

}  // namespace vesk::infer::marks
