// The fields a build's marks name, and repeated records in one marked line.
#include <algorithm>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/panic.h"
#include "infer/build_form.h"

namespace vesk::infer::build {

// Builds dotted names in one pass. Marks `a`, `b` with parent 0 and `c` with parent 1 give `a`,
// `a.b` and `a.b.c`, because the parent's entry in `out` is already its full name.
std::vector<std::string> field_names(std::span<const marks::Mark> marks) {
    std::vector<std::string> out;
    out.reserve(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        const marks::Mark& m = marks[i];
        if (!m.parent) {
            out.push_back(m.name);
            continue;
        }
        if (*m.parent >= i) fatal("a mark's parent precedes it");
        out.push_back(fmt::format("{}.{}", out[*m.parent], m.name));
    }
    return out;
}

// Accepts ASCII letters, digits and underscores, with no digit first: `ab_1` passes, while `1ab`
// and empty text do not.
bool is_name(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || !letter(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// `names` and `givens` are parallel, so both grow together. For a known name the parent from the
// first call stays, and a star from any call sticks.
void add_field(std::vector<std::string>& names, std::vector<Given>& givens, const std::string& name, const Given& given) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        names.push_back(name);
        givens.push_back(given);
        return;
    }
    Given& g = givens[static_cast<size_t>(it - names.begin())];
    g.starred = g.starred || given.starred;
    // Hint and type are taken together from the first call that has a hint, so a type never ends
    // up beside another mark's hint.
    if (g.hint == marks::Hint::None) {
        g.hint = given.hint;
        g.type = given.type;
    }
}

namespace {

size_t field_index(std::span<const std::string> names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) fatal("every mark's name is a field");
    return static_cast<size_t>(it - names.begin());
}

std::vector<std::string_view> texts(const Line& line, size_t first, size_t end) {
    std::vector<std::string_view> out;
    for (size_t t = first; t < end; ++t) out.push_back(tok_text(line, t));
    return out;
}

}  // namespace

// Finds a record that the marks of one line repeat. No value means that no starred top-level name
// occurs twice, so there is no repetition; once one does, any irregularity is a RecordsDiffer
// error. On success the result holds the covered token range, the body of one record and the marks
// it used up.
Result<std::optional<Repetition>, BuildError> repeated(const marks::Marked& marked, size_t line_index, const Line& line,
                                                        std::span<const std::string> dotted,
                                                        std::span<const std::string> names) {
    // Positions in `top` count only marks without a parent, while its values index `marked.marks`;
    // the code below uses both kinds of index.
    std::vector<size_t> top;
    for (size_t i = 0; i < marked.marks.size(); ++i)
        if (!marked.marks[i].parent) top.push_back(i);
    auto name_at = [&](size_t pos) -> const std::string& { return marked.marks[top[pos]].name; };

    std::optional<std::string> first_name;
    for (size_t pos = 0; pos < top.size() && !first_name; ++pos) {
        if (!marked.marks[top[pos]].starred) continue;
        const auto n = std::count_if(top.begin(), top.end(), [&](size_t m) { return marked.marks[m].name == name_at(pos); });
        if (n >= 2) first_name = name_at(pos);
    }
    if (!first_name) return std::optional<Repetition>{};
    const auto differ = [&] { return err(BuildError{BuildError::RecordsDiffer{*first_name, line_index}}); };

    std::vector<size_t> occurrences;
    for (size_t pos = 0; pos < top.size(); ++pos)
        if (name_at(pos) == *first_name) occurrences.push_back(pos);
    // The distance between the first two occurrences sets the record size: for `item price item
    // price` they are at 0 and 2, so the width is 2.
    const size_t width = occurrences[1] - occurrences[0];

    std::vector<std::string_view> record_names;
    for (size_t pos = occurrences[0]; pos < occurrences[1]; ++pos) {
        // A name may stand only once in a record, otherwise one field would need two places in the
        // body.
        if (std::find(record_names.begin(), record_names.end(), name_at(pos)) != record_names.end()) return differ();
        record_names.push_back(name_at(pos));
    }

    std::vector<bool> holds(marked.marks.size(), false);
    for (const marks::Mark& m : marked.marks)
        if (m.parent) holds[*m.parent] = true;

    // Each record's marks as token ranges, in mark order.
    std::vector<std::vector<Range>> records;
    std::vector<size_t> held;
    for (size_t o = 0; o < occurrences.size(); ++o) {
        const size_t b = occurrences[o];
        // Also checks the last record, which has no successor: in `item price item` the second
        // record would need 2 + 2 marks, but only 3 exist.
        if (b + width > top.size()) return differ();
        if (o + 1 < occurrences.size() && occurrences[o + 1] != b + width) return differ();
        std::vector<Range> ranges;
        for (size_t i = 0; i < width; ++i) {
            const size_t m = top[b + i];
            // Names must follow the first record's order, and a mark that encloses other marks
            // cannot be part of a repeated record.
            if (name_at(b + i) != record_names[i] || holds[m]) return differ();
            const std::optional<At> at = at_of(line, marked.marks[m].start, marked.marks[m].end);
            // Only marks made of whole tokens qualify, since the body below is built token by
            // token.
            const auto* whole = at ? std::get_if<At::Tokens>(&at->place) : nullptr;
            if (!whole) return differ();
            ranges.push_back(whole->range);
            held.push_back(m);
        }
        records.push_back(std::move(ranges));
    }

    // The words between each two records, and after the last one.
    std::vector<std::vector<std::string_view>> gaps;
    for (size_t r = 0; r + 1 < records.size(); ++r) {
        interrupt::poll();
        const size_t from = records[r].back().end;
        const size_t to = records[r + 1].front().first;
        // Records must run forward without overlapping. An empty gap passes here and is turned
        // down later for want of a separator.
        if (to < from) return differ();
        gaps.push_back(texts(line, from, to));
    }
    const std::vector<std::string_view> tail = texts(line, records.back().back().end, line.toks.size());

    // The terminator: the longest run of words every gap and the tail begin with, short of a
    // whole gap, so each gap keeps at least one separator word.
    size_t shortest = gaps.front().size();
    for (const auto& g : gaps) shortest = std::min(shortest, g.size());
    // The cap of `shortest - 1` leaves a separator word, and the zero test keeps it from wrapping.
    // With a gap of `;` `,` and a tail of `;`, k is 1: `;` closes each record and `,` separates
    // them.
    size_t k = shortest == 0 ? 0 : std::min(tail.size(), shortest - 1);
    for (; k > 0; --k) {
        const bool all = std::all_of(gaps.begin(), gaps.end(),
                                     [&](const auto& g) { return std::equal(g.begin(), g.begin() + k, tail.begin()); });
        if (all) break;
    }

    // Taken from the first gap alone; the comparison of all gaps that follows is what makes it
    // valid for the rest.
    const std::vector<std::string_view> separators(gaps.front().begin() + k, gaps.front().end());
    if (separators.empty()) return differ();
    for (const auto& g : gaps)
        if (g != gaps.front()) return differ();

    Body body;
    for (std::string_view s : separators) body.separators.emplace_back(s);
    const std::vector<Range>& first = records.front();
    const size_t body_end = first.back().end + k;
    size_t next = 0;
    // Walks the first record through its terminator. A marked range becomes one Field element and
    // each other token a Kind element with its text. `literals` gets one entry per element, empty
    // for a field, so the two lists stay aligned.
    for (size_t t = first.front().first; t < body_end;) {
        if (next < first.size() && first[next].first == t) {
            add<Elem::Field>(body.elems, field_index(names, dotted[top[occurrences[0] + next]]));
            body.literals.emplace_back();
            t = first[next].end;
            ++next;
        } else {
            add<Elem::Kind>(body.elems, line.toks[t].kind);
            body.literals.emplace_back(std::string(tok_text(line, t)));
            ++t;
        }
    }

    const Range range{first.front().first, records.back().back().end + k};
    // The body came from the first record only, so it is tried on the whole range, terminator of
    // the last record included. It must yield as many runs as there are records, with each field
    // on exactly the marked tokens.
    const auto runs = pieces(line, range.first, range.end, body);
    if (!runs || runs->size() != records.size()) return differ();
    for (size_t r = 0; r < records.size(); ++r) {
        interrupt::poll();
        std::vector<Range> taken;
        for (size_t e = 0; e < body.elems.size(); ++e)
            if (std::holds_alternative<Elem::Field>(body.elems[e].elem)) taken.push_back((*runs)[r][e]);
        if (taken != records[r]) return differ();
    }
    return std::optional<Repetition>{Repetition{range, std::move(body), std::move(held)}};
}

}  // namespace vesk::infer::build
