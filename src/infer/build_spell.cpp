// Shapes spelled as pattern text, element by element: literal and variable tokens, fields bound
// to their keys, fields read from part of a token, lists and repeated records, and a field's
// body made from the values it holds.
#include <algorithm>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/panic.h"
#include "fields/templates_quote.h"
#include "infer/build_finish.h"
#include "infer/infer.h"
#include "shapes/library.h"

namespace vesk::infer::build {

namespace {

// An entry of a list indexed by field; an index past it is no field of the build.
template <class T>
const T& item(std::span<const T> list, size_t i) {
    // A span's `[]` makes no range check of its own, so a bad index is stopped here before the
    // read.
    if (i >= list.size()) fatal("a field index lies within the field list");
    return list[i];
}

// fmt reads the doubled braces as literal ones: the name "ip" gives \{ip}.
std::string reference(std::string_view name) { return fmt::format("\\{{{}}}", name); }

bool is_punct_or_bracket(token::TokenKind k) {
    return k.tag == token::KindTag::Punct || k.tag == token::KindTag::Open || k.tag == token::KindTag::Close;
}

// The bound form of a field: "(body):key", with "?" after the parenthesis when optional.
std::string bound(std::string_view body, std::string_view key, bool optional) {
    // Body `.` with key "ip" gives `(.):ip`, or `(.)?:ip` when optional.
    return fmt::format("({}){}:{}", body, optional ? "?" : "", key);
}

// The values a range of each member line holds, with the runs they stand on.
struct Gathered {
    // The two vectors run in parallel: `values[n]` stands on `runs[n]`, so both must grow
    // together.
    std::vector<FieldValue> values;
    std::vector<Run> runs;
};

// Appends one value for the half-open token range, with kinds and texts side by side. An empty
// range would append a value with no tokens, which is why `spell_field` tests for one before
// calling.
void gather(const Line& line, size_t li, Range r, Gathered& out) {
    FieldValue v;
    for (size_t t = r.first; t < r.end; ++t) {
        v.kinds.push_back(line.toks.at(t).kind);
        v.texts.emplace_back(tok_text(line, t));
    }
    out.values.push_back(std::move(v));
    out.runs.push_back(Run{li, r});
}

// Also true for an empty list, so callers that gathered nothing still ask for a library kind
// before `field_body` stops them.
bool all_multi(const std::vector<FieldValue>& values) {
    return std::all_of(values.begin(), values.end(), [](const FieldValue& v) { return v.kinds.size() >= 2; });
}

bool all_single(const std::vector<FieldValue>& values) {
    return std::all_of(values.begin(), values.end(), [](const FieldValue& v) { return v.kinds.size() == 1; });
}

// The values aligned like the examples of unfielded inference: punctuation and brackets keep
// their common text, every other slot its kinds, with no narrowing.
std::string aligned(std::span<const FieldValue> values) {
    const size_t count = values.size();
    auto toks_of = [](const FieldValue& v) {
        std::vector<infer::Tok> out;
        for (size_t k = 0; k < v.kinds.size(); ++k) out.push_back(infer::Tok{v.texts[k], 0, 0, v.kinds[k]});
        return out;
    };
    // The first value seeds the columns and each later one is folded in under its own index, so
    // the list must hold at least one value and `count` must be the full number from the start.
    std::vector<Column> columns;
    for (const infer::Tok& t : toks_of(values[0])) columns.push_back(Column::make(count, 0, t));
    for (size_t x = 1; x < count; ++x) columns = fold(std::move(columns), x, toks_of(values[x]), count);
    std::vector<Slot> slots = slots_of(columns);
    for (Slot& s : slots) {
        // A literal survives only in a slot whose sole kind is punctuation or a bracket. If every
        // example happens to hold the same word in a slot, the slot still spells as its kind, so
        // the body isn't tied to that word.
        if (!(s.kinds.size() == 1 && is_punct_or_bracket(s.kinds[0]))) s.literal.reset();
        s.narrowing.reset();
    }
    return spell(slots);
}

// Spans are half-open: one with first 2 and end 4 covers elements 2 and 3.
bool covered(const Forming& forming, size_t e) {
    return std::any_of(forming.spans.begin(), forming.spans.end(),
                       [&](const Forming::Span& s) { return s.first <= e && s.end > e; });
}

// "=key" of the nearest earlier field outside every span whose one-token text equals this
// element's on every member line.
std::optional<std::string> back_reference(std::span<const Line> lines, const Forming& forming, size_t i,
                                          std::span<const std::string> keys) {
    if (i == 0 || covered(forming, i)) return std::nullopt;
    // Counts down from i - 1 to 0; testing before the decrement keeps the unsigned index from
    // wrapping. Going backwards makes the first hit the nearest field.
    for (size_t j = i; j-- > 0;) {
        const auto* f = std::get_if<Elem::Field>(&forming.elems[j].elem);
        if (!f || covered(forming, j)) continue;
        const bool same = std::all_of(forming.lines.begin(), forming.lines.end(), [&](const auto& member) {
            const Line& line = lines[member.first];
            const Range rj = member.second.at(j), ri = member.second.at(i);
            // The field must be exactly one token and the element must be present. A single member
            // line without the element rules the reference out, so an optional element never
            // becomes one.
            if (rj.end != rj.first + 1 || ri.first >= ri.end) return false;
            return run_text(line, rj.first, rj.end) == run_text(line, ri.first, ri.end);
        });
        if (same) return fmt::format("={}", item(keys, f->field));
    }
    return std::nullopt;
}

// Spells a token outside any field. One text shared by all lines that have it becomes a quoted
// literal; otherwise the kind is written, narrowed where the texts allow. Optionality is added
// next, and a reference to an earlier field is tried last, only on text that isn't pinned.
Spelled spell_kind(std::span<const Line> lines, const Forming& forming, size_t i, token::TokenKind kind,
                   std::span<const std::string> keys, const custom::ShapeSet& shapes) {
    Spelled out;
    std::vector<std::string> texts;
    for (const auto& [li, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(i);
        // An empty range means the line lacks this element. The gap between `texts.size()` and the
        // number of member lines is what later makes it optional.
        if (r.first < r.end) texts.emplace_back(tok_text(lines[li], r.first));
    }
    if (!texts.empty() && std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return t == texts[0]; })) {
        out.text = templates::quote(texts[0]);
        out.pinned = true;
    } else {
        Column column;
        column.kinds = {kind};
        column.texts.assign(texts.begin(), texts.end());
        const std::optional<Narrowing> narrowing = texts.empty() ? std::nullopt : narrowing_of(column);
        out.text = atom(kind, shapes);
        if (narrowing) {
            // A range is kept as an alternative in `narrowed` while `text` stays the broad kind,
            // so both spellings are handed back. Other narrowings replace the text outright and
            // pin it.
            if (const auto* r = std::get_if<Narrowing::Range>(&narrowing->form)) {
                out.narrowed = fmt::format("{}{{{}}}", out.text, r->clause);
            } else {
                out.text = Slot{{kind}, std::nullopt, narrowing, 1, 1}.spelled();
                out.pinned = true;
            }
        }
    }
    // The mark goes on both spellings, or the narrowed one would demand a token that some lines
    // lack. Present in two of three lines is enough to add it.
    if (texts.size() < forming.lines.size()) {
        out.text += '?';
        if (out.narrowed) *out.narrowed += '?';
    }
    // Replacing the text can't lose the "?" just added: `back_reference` finds nothing when any
    // line lacks the element.
    if (!out.pinned)
        if (auto ref = back_reference(lines, forming, i, keys)) {
            out.text = std::move(*ref);
            // The narrowed form spells the kind, not the reference, so it must not outlive the
            // replacement.
            out.narrowed.reset();
        }
    return out;
}

// Spells one field bound to its key. Only lines where the field holds text supply values; if three
// lines share the shape and two hold it, the bound form is optional.
Spelled spell_field(std::span<const Line> lines, const Forming& forming, size_t i, size_t field,
                    std::span<const std::string> keys, const custom::ShapeSet& shapes, Request::Mint mode,
                    std::span<const std::optional<std::string>> given, bool last) {
    Gathered g;
    for (const auto& [li, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(i);
        if (r.first < r.end) gather(lines[li], li, r, g);
    }
    // A library kind is sought only when every value has two or more tokens, and it needs the runs
    // as well as the values because it looks at the lines themselves.
    const std::optional<std::string> library = all_multi(g.values) ? library_kind(lines, g.runs, shapes) : std::nullopt;
    const FieldBody body = field_body(g.values, library, last, shapes, mode, item(given, field));
    const bool optional = g.values.size() < forming.lines.size();
    const std::string& key = item(keys, field);
    Spelled out;
    out.text = bound(body.text, key, optional);
    if (body.ranged) out.narrowed = bound(*body.ranged, key, optional);
    // Class alternatives are for one-token values. The texts are moved out of `g.values` here, so
    // this must follow `field_body`, which still reads them.
    if (all_single(g.values)) {
        std::vector<std::string> texts;
        for (FieldValue& v : g.values) texts.push_back(std::move(v.texts[0]));
        for (std::string& c : classes_of(texts)) {
            // Built before the next line moves `c` away.
            std::string alt = bound(reference(c), key, optional);
            out.classes.emplace_back(std::move(c), std::move(alt));
        }
    }
    out.open_tail = body.open_tail;
    return out;
}

Spelled spell_list(std::span<const Line> lines, const Forming& forming, size_t i, const Elem::List& list,
                   std::span<const std::string> keys, const custom::ShapeSet& shapes, Request::Mint mode,
                   std::span<const std::optional<std::string>> given) {
    Gathered g;
    bool optional = false;
    for (const auto& [li, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(i);
        const std::vector<Range> items = list_runs(lines[li], r.first, r.end, list.separators);
        // Noted per line, because a line adds one value for each item: two lines with three items
        // and none give three values, and comparing counts as `spell_field` does would miss the
        // empty line.
        if (items.empty()) optional = true;
        for (const Range item : items) gather(lines[li], li, item, g);
    }
    const std::optional<std::string> library = all_multi(g.values) ? library_kind(lines, g.runs, shapes) : std::nullopt;
    // `last` is false even for a list that ends the shape, since its body is written again after
    // each separator and can't be an open tail.
    const FieldBody body = field_body(g.values, library, false, shapes, mode, item(given, list.field));
    std::vector<std::string> words;
    for (const std::string& w : list.separators) words.push_back(templates::quote(w));
    const std::string& key = item(keys, list.field);
    Spelled out;
    // With body B, key k and separator words W this gives `(B):k (W (B):k)*`, so a list of one
    // item matches with no repetition. The key is bound on every item.
    out.text = fmt::format("({0}):{1} ({2} ({0}):{1})*", body.text, key, fmt::join(words, " "));
    // The whole list goes into the group: a "?" on the first item alone would leave the separators
    // free to match without it.
    if (optional) out.text = fmt::format("({})?", out.text);
    out.open_tail = body.open_tail;
    return out;
}

// Spells a repeated record by treating every record as a member line of its own. A line with three
// records adds three entries under the same line index, and the shared elements are then spelled
// by the ordinary path through `spell_elements`.
Spelled spell_repeat(std::span<const Line> lines, const Forming& forming, size_t i, const Body& body,
                     std::span<const std::string> keys, const custom::ShapeSet& shapes, Request::Mint mode,
                     std::span<const std::optional<std::string>> given) {
    // `spans` stays empty, so inside a record no element counts as covered and each may refer back
    // to an earlier field of the same record.
    Forming nested;
    nested.elems = body.elems;
    for (const auto& [li, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(i);
        auto records = pieces(lines[li], r.first, r.end, body);
        if (!records) fatal("a member's records align with the record");
        for (std::vector<Range>& record : *records) nested.lines.emplace_back(li, std::move(record));
    }
    // `top` is false, so the record's last field never gets the open tail, which would run over
    // the records after it.
    const std::vector<Spelled> inner = spell_elements(lines, nested, keys, shapes, mode, given, false);
    std::vector<std::string> texts, words;
    Spelled out;
    for (const Spelled& s : inner) {
        // Only the main text is taken; narrowed and class alternatives of the inner elements are
        // not passed on.
        texts.push_back(s.text);
        out.open_tail = out.open_tail || s.open_tail;
    }
    for (const std::string& w : body.separators) words.push_back(templates::quote(w));
    const std::string record = fmt::format("{}", fmt::join(texts, " "));
    // With record R and separator words W this gives `R (W R)*`, the same text serving the first
    // record and every later one.
    out.text = fmt::format("{0} ({1} {0})*", record, fmt::join(words, " "));
    return out;
}

}  // namespace

// Gives the pattern text for one token of a kind. A custom id is looked up in the given set before
// the standard library, token shapes before pattern kinds, and the first match wins; a kind with
// no name falls back to ".".
std::string atom(token::TokenKind kind, const custom::ShapeSet& shapes) {
    if (kind.tag == token::KindTag::Custom) {
        const uint8_t id = kind.custom_id();
        const custom::ShapeSet& lib = library::standard();
        for (const custom::ShapeSet* set : {&shapes, &lib}) {
            for (const custom::TokenShape& s : set->shapes)
                if (s.id == id) return reference(s.name);
            for (const custom::PatternKind& k : set->kinds)
                if (k.id == id) return reference(k.name);
        }
        return ".";
    }
    return atom_of(kind).value_or(".");
}

// Picks the body in a fixed order: a library kind for values of several tokens, then values that
// agree in kinds, then mixed values. The early returns keep a later, broader form from overwriting
// an earlier one.
FieldBody field_body(std::span<const FieldValue> values, const std::optional<std::string>& library, bool last,
                     const custom::ShapeSet& shapes, Request::Mint mode, const std::optional<std::string>& given) {
    if (values.empty()) fatal("a field holds text in a line of its shape");
    FieldBody out;
    const bool multi = std::all_of(values.begin(), values.end(), [](const FieldValue& v) { return v.kinds.size() >= 2; });
    if (multi && library) {
        out.text = reference(*library);
        return out;
    }
    const FieldValue& first = values[0];
    const bool same_kinds =
        std::all_of(values.begin(), values.end(), [&](const FieldValue& v) { return v.kinds == first.kinds; });
    if (same_kinds) {
        // Compares whole values, not one position. With tokens "a 1" and "a 2" it is true, so the
        // unchanged "a" is still offered for minting.
        const bool varying =
            std::any_of(values.begin(), values.end(), [&](const FieldValue& v) { return v.texts != first.texts; });
        if (first.kinds.size() == 1) {
            const token::TokenKind k = first.kinds[0];
            // A given body is used only for one-token words and is taken as it stands, with no
            // range beside it.
            if (k.tag == token::KindTag::Word && given) {
                out.text = *given;
                return out;
            }
            out.text = atom(k, shapes);
            std::vector<std::string> texts;
            for (const FieldValue& v : values) texts.push_back(v.texts[0]);
            // The range goes into `ranged` and the plain atom stays in `text`, leaving the choice
            // between them to the caller.
            if (std::optional<std::string> r = range_of(k, texts)) out.ranged = fmt::format("{}{{{}}}", out.text, *r);
            return out;
        }
        std::vector<std::string> positions;
        std::vector<std::string_view> at;
        for (size_t k = 0; k < first.kinds.size(); ++k) {
            const token::TokenKind kind = first.kinds[k];
            const bool same_text =
                std::all_of(values.begin(), values.end(), [&](const FieldValue& v) { return v.texts[k] == first.texts[k]; });
            // Only shared punctuation or brackets stay literal. Tokens a, -, b and a, -, c quote
            // the hyphen, while "a" is spelled by its kind although both values have it.
            if (same_text && is_punct_or_bracket(kind)) {
                positions.push_back(templates::quote(first.texts[k]));
                continue;
            }
            if (kind.tag == token::KindTag::Word && mode != Request::Mint::Off && varying) {
                // The buffer is reused across positions, so it must be emptied first or texts of
                // an earlier position would mix in. Its views point into `values`, which outlives
                // the loop.
                at.clear();
                for (const FieldValue& v : values) at.push_back(v.texts[k]);
                if (std::optional<std::string> m = minted(at)) {
                    positions.push_back(fmt::format("`{}`", *m));
                    continue;
                }
            }
            positions.push_back(atom(kind, shapes));
        }
        out.text = fmt::format("{}", fmt::join(positions, " "));
        return out;
    }
    const bool single = std::all_of(values.begin(), values.end(), [](const FieldValue& v) { return v.kinds.size() == 1; });
    if (!single) {
        // Values with differing kinds and several tokens can be left open only at the very end of
        // a shape; elsewhere something must follow, so they are aligned slot by slot. `open_tail`
        // tells the caller which form was used.
        if (last) {
            out.text = ".*? $ .";
            out.open_tail = true;
        } else {
            out.text = aligned(values);
        }
        return out;
    }
    std::vector<std::string> atoms;
    for (const FieldValue& v : values) {
        std::string a = atom(v.kinds[0], shapes);
        // A "." already stands for every kind, so listing others beside it would add nothing.
        if (a == ".") {
            out.text = ".";
            return out;
        }
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(std::move(a));
    }
    // One-token values of kinds with atoms A, B and A give `[A B]`: first-seen order, repeats
    // dropped.
    out.text = fmt::format("[{}]", fmt::join(atoms, " "));
    return out;
}

// Returns one entry per element in the same order, so results can be matched to `forming.elems` by
// index. `spell_repeat` calls back into it with `top` false for the elements of a record.
std::vector<Spelled> spell_elements(std::span<const Line> lines, const Forming& forming,
                                    std::span<const std::string> keys, const custom::ShapeSet& shapes,
                                    Request::Mint mode, std::span<const std::optional<std::string>> given,
                                    bool top) {
    std::vector<Spelled> out;
    out.reserve(forming.elems.size());
    for (size_t i = 0; i < forming.elems.size(); ++i) {
        const Elem& e = forming.elems[i];
        // Only the final element of a top-level shape counts as last, which is what allows
        // `field_body` to leave it open.
        const bool last = top && i + 1 == forming.elems.size();
        if (const auto* k = std::get_if<Elem::Kind>(&e.elem)) {
            out.push_back(spell_kind(lines, forming, i, k->kind, keys, shapes));
        } else if (const auto* f = std::get_if<Elem::Field>(&e.elem)) {
            out.push_back(spell_field(lines, forming, i, f->field, keys, shapes, mode, given, last));
        } else if (const auto* fk = std::get_if<Elem::FieldKind>(&e.elem)) {
            Spelled s;
            // The body comes from the kind alone: the lines' values aren't consulted, so there is
            // no narrowing, no given body and no "?".
            s.text = bound(atom(fk->kind, shapes), item(keys, fk->field), false);
            out.push_back(std::move(s));
        } else if (const auto* l = std::get_if<Elem::List>(&e.elem)) {
            out.push_back(spell_list(lines, forming, i, *l, keys, shapes, mode, given));
        } else {
            // `Repeat` is the alternative left over; `std::get` throws if the element holds
            // anything else.
            out.push_back(spell_repeat(lines, forming, i, *std::get<Elem::Repeat>(e.elem).body, keys, shapes, mode, given));
        }
    }
    return out;
}

}  // namespace vesk::infer::build
