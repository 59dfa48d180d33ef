// Phases 1 and 2 of a field build: fields from marks and hints, one line per input text, marks
// and given values placed on the lines, lines grouped by their kinds and agreed on one place per
// field, then shapes formed, carried into, joined and merged.
#include <algorithm>
#include <unordered_map>

#include "base/interrupt.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "infer/build_form.h"

namespace vesk::infer::build {

namespace {

BuildError fail(auto e) { return BuildError{std::move(e)}; }

// Looks the name up by linear search. A missing name is a broken invariant of the build and not
// bad input, so it ends in fatal with the caller's text and not in a BuildError.
size_t index_of(std::span<const std::string> names, std::string_view name, const char* invariant) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) fatal(invariant);
    return static_cast<size_t>(it - names.begin());
}

// The token kind a typed mark's value must lex to, when its type demands one.
std::optional<token::TokenKind> demanded(uint8_t hint) {
    using H = marks::Hint;
    using K = token::TokenKind;
    // Int and Double both ask for a Number token, so this check does not tell one from the other.
    switch (hint) {
    case H::Int:
    case H::Double: return K::Number;
    case H::DateTime: return K::Timestamp;
    case H::TimeSpan: return K::Duration;
    case H::Guid: return K::Uuid;
    case H::Version: return K::Version;
    case H::IpAddress: return K::Ip;
    case H::MailAddress: return K::Email;
    case H::Uri: return K::Url;
    // The remaining hints demand no token kind, and place_marks then skips its type check.
    default: return std::nullopt;
    }
}

// Covers the half-open token range [from, to). Two values side by side give from == to and so an
// empty list, which is a valid separator for extend_list.
std::vector<std::string> texts_between(const Line& line, size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t t = from; t < to; ++t) out.emplace_back(tok_text(line, t));
    return out;
}

// A field marked again on the same line becomes a list: whole tokens each time, with the same
// words between each two values.
std::optional<At> extend_list(const Line& line, const At& earlier, const At& next) {
    // Only a mark on whole tokens can extend a list; a mark on part of a token makes the line
    // uneven.
    const auto* n = std::get_if<At::Tokens>(&next.place);
    if (!n) return std::nullopt;
    if (const auto* e = std::get_if<At::Tokens>(&earlier.place)) {
        // The next value must start at or after the end of the earlier one, so overlapping or
        // backward marks are refused.
        if (n->range.first < e->range.end) return std::nullopt;
        // The second value fixes the separators. With values at tokens [0,1) and [2,3) and a comma
        // as token 1, the list covers [0,3) with one separator text, the comma.
        return at_as(At::List{texts_between(line, e->range.end, n->range.first), Range{e->range.first, n->range.end}});
    }
    if (const auto* e = std::get_if<At::List>(&earlier.place)) {
        if (n->range.first < e->range.end) return std::nullopt;
        // From the third value on, the words in between must equal those stored. After a list over
        // [0,3), a value at [4,5) is accepted only if token 3 is the same comma.
        if (texts_between(line, e->range.end, n->range.first) != e->separators) return std::nullopt;
        return at_as(At::List{e->separators, Range{e->range.first, n->range.end}});
    }
    return std::nullopt;
}

// The kinds of a line as a hash key that compares kinds the way the build does: payloads count
// only for brackets and custom kinds.
std::string kinds_key(const Line& line) {
    std::string key;
    key.reserve(line.toks.size() * 2);
    for (const Tok& t : line.toks) {
        key.push_back(static_cast<char>(t.kind.tag));
        // Every token adds exactly two bytes, with a zero where the payload does not count, so
        // keys of lines with different token counts can't be equal.
        key.push_back(token::TokenKind::has_payload(t.kind.tag) ? static_cast<char>(t.kind.payload) : '\0');
    }
    return key;
}

// Climbs the parent links from inner. The climb starts at the parent, so a field does not count as
// enclosing itself.
bool encloses(std::span<const Given> givens, size_t outer, size_t inner) {
    for (std::optional<size_t> p = givens[inner].parent; p; p = givens[*p].parent)
        if (*p == outer) return true;
    return false;
}

// Both ranges are half-open, so ranges that only touch do not overlap: for [0,2) and [2,3) the
// second test is 2 < 2, which is false.
bool overlaps(Range a, Range b) { return a.first < b.end && b.first < a.end; }

// The two vectors run in parallel: a field's number is its index in both, and form moves them into
// Formed unchanged.
struct Marks {
    std::vector<std::string> names;
    std::vector<Given> givens;
};

// Marks are added before hints. Returns nothing on success and the first bad name otherwise, in
// which case form drops the partly filled result.
std::optional<BuildError> fields_of(const Request& request, Marks& out) {
    for (const marks::Marked& marked : request.marked) {
        const std::vector<std::string> dotted = field_names(marked.marks);
        for (size_t i = 0; i < marked.marks.size(); ++i) {
            const marks::Mark& m = marked.marks[i];
            // The check is on the mark's own name, before the dotted form that includes its
            // parents is stored.
            if (!is_name(m.name)) return fail(BuildError::NotAName{m.name});
            Given given{std::nullopt, m.type, m.starred, m.hint};
            // m.parent is an index among the marks of this one text, while Given::parent is a
            // field number, so it is translated through the dotted name. A parent mark must
            // therefore stand before the marks inside it, or index_of ends in fatal.
            if (m.parent) given.parent = index_of(out.names, dotted[*m.parent], "a mark's field is known before the marks inside it");
            add_field(out.names, out.givens, dotted[i], given);
        }
    }
    for (const auto& [name, values] : request.hints) {
        if (!is_name(name)) return fail(BuildError::NotAName{name});
        // A hint brings only a name and values, so its field is added with a default Given.
        add_field(out.names, out.givens, name, Given{});
    }
    return std::nullopt;
}

// Needs line li to be the line of marked text li, which form ensures by adding the marked lines
// first. Must run before place_hints, because it accepts only Want::One as an earlier want.
std::optional<BuildError> place_marks(const Request& request, Formed& formed) {
    for (size_t li = 0; li < request.marked.size(); ++li) {
        const marks::Marked& marked = request.marked[li];
        Line& line = formed.lines[li];
        const std::vector<std::string> dotted = field_names(marked.marks);
        auto rep = repeated(marked, li, line, dotted, formed.names);
        if (!rep) return std::move(rep).error();
        // Flags the marks that belong to the line's repeated record. Their places live in the
        // record's body.
        std::vector<bool> held(marked.marks.size(), false);
        if (*rep) {
            for (size_t m : (*rep)->held) held[m] = true;
            line.repeat.emplace((*rep)->range, std::move((*rep)->body));
        }
        for (size_t i = 0; i < marked.marks.size(); ++i) {
            const marks::Mark& m = marked.marks[i];
            const size_t f = index_of(formed.names, dotted[i], "every mark's name is a field");
            // A mark whose bytes can't be expressed as a place on the line's tokens fails the
            // build.
            std::optional<At> at = at_of(line, m.start, m.end);
            if (!at) return fail(BuildError::PartUnread{dotted[i], li});
            if (const auto kind = demanded(m.hint)) {
                // The marked text is trimmed and lexed on its own. It must give exactly one token
                // of the demanded kind; no token or two tokens fail just like a wrong kind. Only
                // the tag is compared, not the payload.
                const std::string_view value = unicode::trim(std::string_view(line.text).substr(m.start, m.end - m.start));
                const std::vector<Tok> toks = tokens_of(value, request.shapes);
                if (toks.size() != 1 || toks[0].kind.tag != kind->tag)
                    return fail(BuildError::NotOfType{dotted[i], std::string(value), li, m.hint});
            }
            // Marks held by the record have passed the place and type checks above, but get no
            // want of their own.
            if (held[i]) continue;
            std::optional<Want>& want = line.wants[f];
            if (!want) {
                // The first mark of a field on this line is a settled place; a later one can only
                // turn it into a list.
                want.emplace().want.emplace<Want::One>(Want::One{std::move(*at)});
                continue;
            }
            auto* one = std::get_if<Want::One>(&want->want);
            if (!one) fatal("marks are placed before any hint");
            // extend_list sees the place gathered so far, so three marks are folded one after the
            // other: tokens, then a list of two, then a list of three.
            std::optional<At> list = extend_list(line, one->at, *at);
            if (!list) return fail(BuildError::ListUneven{dotted[i], li});
            one->at = std::move(*list);
        }
    }
    return std::nullopt;
}

// Searches every value of every hint in every line. A value must turn up in at least one line, not
// in all of them. Places found go into the lines' wants and are settled later by agree.
std::optional<BuildError> place_hints(const Request& request, Formed& formed) {
    // Without lines no value can be found, so the first hint that has values is reported at once.
    if (formed.lines.empty()) {
        for (const auto& [name, values] : request.hints)
            if (!values.empty()) return fail(BuildError::ValueNowhere{name, std::string(unicode::trim(values.front()))});
        return std::nullopt;
    }
    for (const auto& [name, values] : request.hints) {
        const size_t f = index_of(formed.names, name, "every hint's name is a field");
        for (const std::string& raw : values) {
            const std::string_view value = unicode::trim(raw);
            // An empty value must stop here: find would succeed at the same position again and
            // again, since the search below moves on by value.size().
            if (value.empty()) return fail(BuildError::ValueNowhere{name, std::string(value)});
            bool anywhere = false;
            for (size_t li = 0; li < formed.lines.size(); ++li) {
                interrupt::poll();
                Line& line = formed.lines[li];
                std::vector<At> found;
                // The search steps over the whole match, so occurrences do not overlap: "aa" in
                // "aaa" is found only at 0.
                for (size_t from = line.text.find(value); from != std::string::npos;
                     from = line.text.find(value, from + value.size())) {
                    std::optional<At> at = at_of(line, from, from + value.size());
                    // Occurrences that give no place are passed over, and two that give the same
                    // place count once.
                    if (at && std::find(found.begin(), found.end(), *at) == found.end()) found.push_back(std::move(*at));
                }
                if (found.empty()) continue;
                anywhere = true;
                std::optional<Want>& want = line.wants[f];
                if (!want) {
                    want = Want{Want::Candidates{std::move(found), std::string(value)}};
                } else if (const auto* one = std::get_if<Want::One>(&want->want)) {
                    // A mark has settled the field on this line. The hint adds nothing, but one of
                    // its occurrences must be the marked place.
                    if (std::find(found.begin(), found.end(), one->at) == found.end())
                        return fail(BuildError::PlacedOtherwise{name, li});
                } else {
                    // Another value of the same hint was found on this line before, so the places
                    // are united without duplicates. The stored value stays the first one found.
                    auto& c = std::get<Want::Candidates>(want->want);
                    for (At& at : found)
                        if (std::find(c.places.begin(), c.places.end(), at) == c.places.end()) c.places.push_back(std::move(at));
                }
            }
            if (!anywhere) return fail(BuildError::ValueNowhere{name, std::string(value)});
        }
    }
    return std::nullopt;
}

// One group's agreed place for a field, from the lines' wants.
Result<std::optional<At>, BuildError> agree(const Formed& formed, const Group& group, size_t f) {
    const std::string& name = formed.names[f];
    std::optional<At> place;
    // Lines with several candidate places are set aside until the lines with a single place have
    // spoken.
    std::vector<size_t> ambiguous;
    for (size_t li : group.lines) {
        interrupt::poll();
        const std::optional<Want>& want = formed.lines[li].wants[f];
        if (!want) continue;
        const At* at = nullptr;
        // A hint with only one candidate place counts as much as a mark.
        if (const auto* one = std::get_if<Want::One>(&want->want)) at = &one->at;
        else if (const auto& c = std::get<Want::Candidates>(want->want); c.places.size() == 1) at = &c.places.front();
        if (!at) {
            ambiguous.push_back(li);
            continue;
        }
        // The assignment inside the condition is intended: place becomes the meeting of both, and
        // an empty result means the lines disagree.
        if (!place) place = *at;
        else if (!(place = At::meet(*place, *at))) return err(fail(BuildError::PlacedOtherwise{name, li}));
    }
    auto candidates = [&](size_t li) -> const Want::Candidates& {
        // Holds only for lines in ambiguous, which have a want and hold Candidates; std::get would
        // throw for a line settled by Want::One.
        return std::get<Want::Candidates>(formed.lines[li].wants[f]->want);
    };
    // No line is certain, so only a place that every ambiguous line offers will do, and exactly
    // one must remain. Candidates {A, B} and {B, C} leave B; {A, B} on both lines leaves two and
    // fails with ValueTwice.
    if (!place && !ambiguous.empty()) {
        std::vector<At> kept;
        for (const At& at : candidates(ambiguous.front()).places) {
            const bool everywhere = std::all_of(ambiguous.begin(), ambiguous.end(), [&](size_t li) {
                const auto& ps = candidates(li).places;
                return std::find(ps.begin(), ps.end(), at) != ps.end();
            });
            if (everywhere) kept.push_back(at);
        }
        if (kept.empty()) return err(fail(BuildError::PlacedOtherwise{name, ambiguous.front()}));
        if (kept.size() > 1) return err(fail(BuildError::ValueTwice{name, candidates(ambiguous.front()).value, ambiguous.front()}));
        place = std::move(kept.front());
    }
    if (place) {
        for (size_t li : ambiguous) {
            std::optional<At> met;
            // The first candidate that meets the place is taken, in the order in which the
            // candidates were found.
            for (const At& at : candidates(li).places)
                if ((met = At::meet(*place, at))) break;
            if (!met) return err(fail(BuildError::PlacedOtherwise{name, li}));
            place = std::move(met);
        }
    }
    // Empty when no line of the group wants the field, which is not an error here.
    return place;
}

// The group's places and repeated records, checked against each other.
std::optional<BuildError> agree_group(const Formed& formed, const Group& group, std::vector<std::optional<At>>& places,
                                      Repeat& repeat) {
    const size_t fields = formed.names.size();
    places.assign(fields, std::nullopt);
    for (size_t f = 0; f < fields; ++f) {
        auto at = agree(formed, group, f);
        if (!at) return std::move(at).error();
        places[f] = std::move(*at);
    }
    // Errors that concern the group as a whole are reported against its first line. There is one,
    // because form adds a line to each group as it creates it.
    const size_t first_line = group.lines.front();
    for (size_t a = 0; a < fields; ++a) {
        if (!places[a]) continue;
        for (size_t b = a + 1; b < fields; ++b) {
            // Nested fields share text by design, so only fields where neither encloses the other
            // are tested for overlap.
            if (!places[b] || encloses(formed.givens, a, b) || encloses(formed.givens, b, a)) continue;
            if (overlaps(places[a]->range(), places[b]->range()))
                return fail(BuildError::SameText{formed.names[a], formed.names[b], first_line});
        }
    }
    for (size_t f = 0; f < fields; ++f) {
        if (!places[f] || std::holds_alternative<At::Tokens>(places[f]->place)) continue;
        // A field with others inside must stand on whole tokens, not on part of a token or a list.
        // A Given without a parent never equals f.
        const bool holds = std::any_of(formed.givens.begin(), formed.givens.end(),
                                       [&](const Given& g) { return g.parent == f; });
        if (holds) return fail(BuildError::MarkInsidePart{formed.names[f], first_line});
    }
    repeat.reset();
    // The first repeat found is the measure for the rest: range and body must both be equal. Lines
    // without a repeat are passed over and do not conflict.
    for (size_t li : group.lines) {
        interrupt::poll();
        const auto& r = formed.lines[li].repeat;
        if (!r) continue;
        if (!repeat) {
            repeat = r;
            continue;
        }
        if (!(r->first == repeat->first && r->second == repeat->second)) {
            const std::vector<size_t> body = Body::fields(repeat->second.elems);
            return fail(BuildError::RecordsDiffer{body.empty() ? std::string() : formed.names[body.front()], li});
        }
    }
    if (repeat) {
        const std::vector<size_t> body = Body::fields(repeat->second.elems);
        const std::string first = body.empty() ? std::string() : formed.names[body.front()];
        // A field placed outside the record may not touch its range, and nesting makes no
        // exception here.
        for (size_t f = 0; f < fields; ++f)
            if (places[f] && overlaps(places[f]->range(), repeat->first))
                return fail(BuildError::SameText{formed.names[f], first, first_line});
    }
    return std::nullopt;
}

}  // namespace

// Field numbers are fixed before any line is built, because each line is made for that many fields
// and its wants are indexed by them. Marked texts take the first line indexes, the remaining
// examples follow, and formed.examples maps each example to its line. The first failure ends the
// build.
Result<Formed, BuildError> form(const Request& request) {
    Formed formed;
    {
        Marks fields;
        if (auto e = fields_of(request, fields)) return err(std::move(*e));
        formed.names = std::move(fields.names);
        formed.givens = std::move(fields.givens);
    }
    const size_t fields = formed.names.size();

    formed.lines.reserve(request.marked.size() + request.examples.size());
    for (const marks::Marked& marked : request.marked) formed.lines.push_back(lines_of(request.shapes, fields, marked.text));
    // The keys are views into request.marked, which stays alive throughout. When two marked texts
    // are equal, emplace keeps the first index.
    std::unordered_map<std::string_view, size_t> marked_line;
    for (size_t i = 0; i < request.marked.size(); ++i) marked_line.emplace(request.marked[i].text, i);
    for (const std::string& example : request.examples) {
        interrupt::poll();
        // An example equal to a marked text shares that line. Examples are not entered in the map,
        // so two equal unmarked examples get a line each.
        if (const auto it = marked_line.find(example); it != marked_line.end()) {
            formed.examples.push_back(it->second);
            continue;
        }
        // The size before the push is the index of the new line.
        formed.examples.push_back(formed.lines.size());
        formed.lines.push_back(lines_of(request.shapes, fields, example));
    }

    if (auto e = place_marks(request, formed)) return err(std::move(*e));
    if (auto e = place_hints(request, formed)) return err(std::move(*e));
    // all_of is true for an empty range, so a request without texts ends here too.
    if (std::all_of(formed.lines.begin(), formed.lines.end(), [](const Line& l) { return l.toks.empty(); }))
        return err(fail(BuildError::NoTokens{}));

    std::unordered_map<std::string, size_t> by_kinds;
    for (size_t li = 0; li < formed.lines.size(); ++li) {
        interrupt::poll();
        // A line without a token (a blank example) gives no shape anything to read: it keeps a
        // row of its own and stands in no group.
        if (formed.lines[li].toks.empty()) continue;
        // The value offered is the index the new group will have; it is correct because a fresh
        // key is followed at once by the push below. Groups are thus numbered by first appearance
        // and their lines ascend.
        const auto [it, fresh] = by_kinds.try_emplace(kinds_key(formed.lines[li]), formed.groups.size());
        if (fresh) {
            Group g;
            for (const Tok& t : formed.lines[li].toks) g.kinds.push_back(t.kind);
            formed.groups.push_back(std::move(g));
        }
        formed.groups[it->second].lines.push_back(li);
    }

    std::vector<std::vector<std::optional<At>>> places(formed.groups.size());
    std::vector<Repeat> repeats(formed.groups.size());
    for (size_t g = 0; g < formed.groups.size(); ++g) {
        interrupt::poll();
        if (auto e = agree_group(formed, formed.groups[g], places[g], repeats[g])) return err(std::move(*e));
    }

    // Phase 2.
    std::vector<size_t> unplaced;
    for (size_t g = 0; g < formed.groups.size(); ++g) {
        // A group with a repeat or at least one place forms a shape itself. The others wait for
        // places carried over from those shapes.
        const bool placed = repeats[g] || std::any_of(places[g].begin(), places[g].end(), [](const auto& p) { return p.has_value(); });
        if (!placed) {
            unplaced.push_back(g);
            continue;
        }
        formed.formings.push_back(forming(formed.groups[g], places[g], repeats[g], Reach{Reach::Marked{}}, formed.givens));
    }
    merge_equal(formed.formings);
    carry_into_marked(formed.lines, formed.groups, places, repeats, formed.givens, formed.formings);
    join(formed.lines, formed.groups, unplaced, formed.formings);

    // Shapes appended below lie past this count, so a carried shape does not become a source for
    // the next group. The literals are taken after merging and joining to match these shapes index
    // for index.
    const size_t carried_from = formed.formings.size();
    std::vector<std::vector<std::optional<std::string>>> lits;
    lits.reserve(carried_from);
    for (const Forming& f : formed.formings) lits.push_back(literals(formed.lines, f));
    for (size_t g : unplaced) {
        interrupt::poll();
        // Made anew on each turn, because the push_back at the end of the loop may move the
        // vector's storage.
        const std::span<const Forming> sources(formed.formings.data(), carried_from);
        Carried carried = carry(formed.lines, formed.groups[g], sources, lits, fields);
        for (size_t f = 0; f < fields; ++f) {
            const auto parent = formed.givens[f].parent;
            // A field can't stand without the field around it, so it loses its place when its
            // parent has none.
            if (parent && !carried.places[*parent]) {
                carried.places[f].reset();
                carried.reach[f] = Reach{Reach::Missing{}};
            }
        }
        Forming made = forming(formed.groups[g], carried.places, std::nullopt, Reach{Reach::Missing{}}, formed.givens);
        // The Missing given to forming is only a filler; the reach worked out for each field
        // replaces it.
        made.reach = std::move(carried.reach);
        formed.formings.push_back(std::move(made));
    }
    // Merged once more, as the carried shapes were not there for the first merge.
    merge_equal(formed.formings);
    return formed;
}

}  // namespace vesk::infer::build
