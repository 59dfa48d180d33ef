// Finishing a field build: the spelled shapes put in order, narrowed until no counter-example
// matches, joined and parsed; the fields as the pattern reads them; every member line read back
// and compared with its marks; the rows and the records they form.
#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/panic.h"
#include "infer/build_finish.h"
#include "lang/parser.h"
#include "output/rewrite.h"
#include "scan/compiled.h"
#include "scan/scan.h"

namespace vesk::infer::build {

namespace {

BuildError fail(auto e) { return BuildError{std::move(e)}; }

// Takes the text after the last dot, so "a.b" gives "b", and a name without a dot is returned
// whole.
std::string key_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    const std::string_view key = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (key.empty()) fatal("a split yields a part");
    return std::string(key);
}

// The field an element of a forming holds as its own: a whole-token field, a part of a token or
// a list.
std::optional<size_t> own_field(const Elem& e) {
    if (const auto* f = std::get_if<Elem::Field>(&e.elem)) return f->field;
    if (const auto* fk = std::get_if<Elem::FieldKind>(&e.elem)) return fk->field;
    if (const auto* l = std::get_if<Elem::List>(&e.elem)) return l->field;
    // Other elements hold no field as their own. The fields of a repeat sit in its body, so
    // callers search that separately.
    return std::nullopt;
}

// What the choosing and the branches work on: each shape's spelled elements and the alternative
// chosen for each, if any.
struct Spelling {
    // Runs parallel to the formings, and each inner vector to the elements of that forming.
    std::vector<std::vector<Spelled>> shapes;
    std::vector<size_t> order;  // shape indexes by rank
    // Has the same indexes as shapes. An empty entry means the element's plain text is used.
    std::vector<std::vector<std::optional<size_t>>> choices;
    bool unanchored = false;

    // Alternatives are numbered with the narrowed spelling first, if there is one, then the
    // classes. With a narrowed spelling and two classes, 0 is the narrowed one and 2 becomes
    // classes.at(1). The functions alternatives and suggestions rely on this numbering.
    static const std::string& alternative(const Spelled& s, size_t k) {
        if (s.narrowed) {
            if (k == 0) return *s.narrowed;
            --k;
        }
        return s.classes.at(k).second;
    }
    static size_t alternatives(const Spelled& s) { return (s.narrowed ? 1 : 0) + s.classes.size(); }

    std::string branch(size_t s) const {
        std::string joined;
        for (size_t e = 0; e < shapes[s].size(); ++e) {
            if (e) joined.push_back(' ');
            const auto& c = choices[s][e];
            joined += c ? alternative(shapes[s][e], *c) : shapes[s][e].text;
        }
        // The anchors belong to each branch and not to the joined pattern, which lets Trials run a
        // branch on its own.
        return unanchored ? joined : fmt::format("^ {} ~<($ .)", joined);
    }

    // Joins the branches in rank order, so order must be filled before this is called.
    std::string pattern() const {
        std::string out;
        for (size_t r = 0; r < order.size(); ++r) {
            if (r) out += unanchored ? " || " : " | ";
            out += branch(order[r]);
        }
        return out;
    }
};

// A parse failure carries the pattern text along with the parser's message.
Result<ast::Pattern, BuildError> parsed(const std::string& text, const custom::ShapeSet& shapes) {
    auto tree = parser::parse_full(text, shapes);
    if (tree.is_err()) return err(fail(BuildError::NotParsed{text, tree.error().msg}));
    return std::move(*tree);
}

// The counter-examples a pattern under the current choices matches, ascending. The branches are
// alternatives, so a counter-example is matched when some branch matches it; each branch text is
// parsed, compiled and run over the counter-examples once, however many choices elsewhere are
// tried beside it. A branch that does not parse alone sends the whole pattern to the parser, whose
// error is the one reported.
class Trials {
public:
    // Keeps a view and a reference, so the counter-examples and the shape set must outlive the
    // object.
    Trials(std::span<const std::string> against, const custom::ShapeSet& shapes) : against_(against), shapes_(shapes) {}

    Result<std::vector<size_t>, BuildError> matched(const Spelling& sp) {
        std::vector<bool> any(against_.size(), false);
        // With nothing to match against, the pattern is still parsed, so that a spelling that does
        // not parse is reported in this case too.
        if (against_.empty()) {
            auto tree = parsed(sp.pattern(), shapes_);
            if (tree.is_err()) return err(std::move(tree).error());
            return std::vector<size_t>{};
        }
        for (size_t s = 0; s < sp.shapes.size(); ++s) {
            const std::string branch = sp.branch(s);
            // The cache key is the branch text. Trying a choice in one shape changes only that
            // shape's text, so with ten shapes at most one new branch is compiled and nine come
            // from the cache.
            auto it = by_branch_.find(branch);
            if (it == by_branch_.end()) {
                auto tree = parser::parse_full(branch, shapes_);
                if (tree.is_err()) {
                    auto whole = parsed(sp.pattern(), shapes_);
                    if (whole.is_err()) return err(std::move(whole).error());
                    // The branch fails alone but the whole pattern parses, so the whole is run
                    // instead. This result is not cached.
                    return whole_trial(std::move(*whole));
                }
                const auto program = compiled::compile(std::move(*tree), shapes_);
                std::vector<bool> hits(against_.size());
                for (size_t i = 0; i < against_.size(); ++i) {
                    interrupt::poll();
                    hits[i] = compiled::any(*program, against_[i]);
                }
                // Points the iterator, which was at the end, to the new entry, so that the merge
                // below can read it.
                it = by_branch_.emplace(branch, std::move(hits)).first;
            }
            for (size_t i = 0; i < against_.size(); ++i) any[i] = any[i] || it->second[i];
        }
        // The joined text must parse as a whole too, as it will be parsed at the end.
        if (!parsed_.contains(sp.pattern())) {
            auto tree = parsed(sp.pattern(), shapes_);
            if (tree.is_err()) return err(std::move(tree).error());
            // Only texts that parsed are remembered; a failing one has already returned its error.
            parsed_.insert(sp.pattern());
        }
        std::vector<size_t> out;
        for (size_t i = 0; i < any.size(); ++i)
            if (any[i]) out.push_back(i);
        return out;
    }

private:
    std::vector<size_t> whole_trial(ast::Pattern tree) {
        const auto program = compiled::compile(std::move(tree), shapes_);
        std::vector<size_t> out;
        for (size_t i = 0; i < against_.size(); ++i) {
            interrupt::poll();
            if (compiled::any(*program, against_[i])) out.push_back(i);
        }
        return out;
    }

    std::span<const std::string> against_;
    const custom::ShapeSet& shapes_;
    std::unordered_map<std::string, std::vector<bool>> by_branch_;
    std::unordered_set<std::string> parsed_;
};

// Chooses alternatives, one element at a time, while a choice lowers the number of
// counter-examples the pattern matches; fails when some stay matched and nothing lowers them.
std::optional<BuildError> choose(Spelling& sp, std::span<const std::string> against, const custom::ShapeSet& shapes) {
    Trials trials(against, shapes);
    auto matched = trials.matched(sp);
    if (matched.is_err()) return std::move(matched).error();
    std::vector<size_t> now = std::move(*matched);
    while (!now.empty()) {
        std::optional<std::tuple<size_t, size_t, size_t>> best;
        size_t best_count = 0;
        for (size_t s = 0; s < sp.shapes.size(); ++s) {
            for (size_t e = 0; e < sp.shapes[s].size(); ++e) {
                // An element that already has a choice is not tried again.
                if (sp.choices[s][e]) continue;
                for (size_t k = 0; k < Spelling::alternatives(sp.shapes[s][e]); ++k) {
                    sp.choices[s][e] = k;
                    auto t = trials.matched(sp);
                    // The trial is made in sp itself, so the choice is withdrawn before the result
                    // is looked at, even when the trial failed.
                    sp.choices[s][e].reset();
                    if (t.is_err()) return std::move(t).error();
                    // The strict comparison keeps the first of equals, so ties go to the lower
                    // shape, then the lower element, then the lower alternative, which puts a
                    // narrowed spelling before a class.
                    if (!best || t->size() < best_count) {
                        best = std::tuple{s, e, k};
                        best_count = t->size();
                    }
                }
            }
        }
        // If three counter-examples match and the best single choice still leaves three, the
        // search fails, even where two choices together might have helped. The first one still
        // matched is named.
        if (!best || best_count >= now.size()) return fail(BuildError::CounterMatched{sp.pattern(), now.front()});
        const auto [s, e, k] = *best;
        sp.choices[s][e] = k;
        // Only the best count was kept, so the trial is repeated to get the indexes. Its branches
        // are in the cache by now, unless one does not parse alone.
        auto t = trials.matched(sp);
        if (t.is_err()) return std::move(t).error();
        now = std::move(*t);
    }
    return std::nullopt;
}

// Per field, the library classes every one of its whole-token elements shares, unless one of them
// was narrowed to a class.
std::vector<std::pair<std::string, std::vector<std::string>>> suggestions(std::span<const std::string> names,
                                                                          std::span<const Forming> formings,
                                                                          const Spelling& sp) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (size_t f = 0; f < names.size(); ++f) {
        std::optional<std::vector<std::string>> common;
        bool narrowed_to_class = false;
        for (size_t s = 0; s < formings.size(); ++s) {
            for (size_t e = 0; e < formings[s].elems.size(); ++e) {
                // Parts of tokens, lists and fields inside a repeat are left out; only whole-token
                // elements take part.
                const auto* field = std::get_if<Elem::Field>(&formings[s].elems[e].elem);
                if (!field || field->field != f) continue;
                const Spelled& spelled = sp.shapes[s][e];
                std::vector<std::string> mine;
                for (const auto& c : spelled.classes) mine.push_back(c.first);
                if (!common) {
                    common = std::move(mine);
                } else {
                    // Keeps what both have: classes {a, b} and then {b, c} leave {b}, in the order
                    // of the first element seen.
                    std::erase_if(*common, [&](const std::string& n) {
                        return std::find(mine.begin(), mine.end(), n) == mine.end();
                    });
                }
                // Choice 0 is the narrowed spelling where there is one, and that is not a class.
                // Classes therefore start at 1 in that case and at 0 otherwise.
                if (const auto& c = sp.choices[s][e]; c && *c >= (spelled.narrowed ? 1u : 0u)) narrowed_to_class = true;
            }
        }
        // A field without a shared class, or with one already written into the pattern, gets no
        // entry.
        if (common && !common->empty() && !narrowed_to_class) out.emplace_back(names[f], std::move(*common));
    }
    return out;
}

}  // namespace

// ---- Fields -------------------------------------------------------------------------------------

Result<std::vector<Field>, BuildError> fields_built(std::span<const std::string> names, std::span<const Given> givens,
                                                    std::span<const Forming> formings, const ast::Pattern& pattern) {
    std::vector<std::string> regs;
    pattern.collect_capture_names(regs);
    std::vector<Field> out;
    out.reserve(names.size());
    for (size_t j = 0; j < names.size(); ++j) {
        if (j >= givens.size()) fatal("every field has what the inputs say of it");
        bool list = false, repeats = false;
        std::optional<std::vector<std::string>> accessors;
        std::optional<size_t> part_line, whole_line;
        for (const Forming& forming : formings) {
            for (const Elem& e : forming.elems) {
                if (const auto* l = std::get_if<Elem::List>(&e.elem); l && l->field == j) list = true;
                if (const auto* r = std::get_if<Elem::Repeat>(&e.elem)) {
                    const std::vector<size_t> held = Body::fields(r->body->elems);
                    if (std::find(held.begin(), held.end(), j) != held.end()) repeats = true;
                }
            }
            // Only the first own element of the field counts. A field that is found just in a
            // repeat or as a span has none and is passed over.
            const auto first = std::find_if(forming.elems.begin(), forming.elems.end(),
                                            [&](const Elem& e) { return own_field(e) == j; });
            if (first == forming.elems.end()) continue;
            if (forming.lines.empty()) fatal("a shape holding a field has a member line");
            // The shape's first member line stands for the shape in the errors below.
            const size_t line = forming.lines.front().first;
            if (std::holds_alternative<Elem::FieldKind>(first->elem)) {
                const auto p = forming.parts.find(j);
                if (p == forming.parts.end()) fatal("a field read from part of a token has its accessors");
                if (!accessors) {
                    accessors = p->second;
                } else {
                    // Narrows to the accessors that this shape offers too, keeping the order of
                    // the first shape.
                    std::erase_if(*accessors, [&](const std::string& n) {
                        return std::find(p->second.begin(), p->second.end(), n) == p->second.end();
                    });
                }
                if (!part_line) part_line = line;
            } else if (!whole_line) {
                whole_line = line;
            }
        }
        std::optional<std::string> accessor;
        // A field has one accessor for all shapes, so it can't be part of a token in one and whole
        // tokens or a list in another.
        if (part_line && whole_line) return err(fail(BuildError::PlacedOtherwise{names[j], *whole_line}));
        if (part_line) {
            // part_line and accessors are set in the same branch above, so accessors has a value
            // here. An empty list means that no single accessor fits every shape.
            if (accessors->empty()) return err(fail(BuildError::PlacedOtherwise{names[j], *part_line}));
            accessor = accessors->front();
        }
        Field f;
        f.parent = givens[j].parent;
        f.name = names[j];
        f.accessor = accessor;
        f.type = givens[j].type;
        f.starts_record = givens[j].starred;
        f.list = list;
        f.repeats = repeats;
        f.hint = givens[j].hint;
        f.template_ref = template_for(f.name, regs, list || repeats, accessor);
        out.push_back(std::move(f));
    }
    return out;
}

// ---- Read-back ----------------------------------------------------------------------------------

namespace {

// The values and record parts of the one match a read-back took.
std::pair<Values, std::vector<Values>> read_match(const engine::Match& m, const Line& line, std::span<const Field> fields) {
    Values values;
    values.reserve(fields.size());
    for (const Field& f : fields) {
        auto v = f.value_in(m, line.text);
        if (v.is_err()) fatal("an accessor the builder named reads its own part");
        values.push_back(std::move(*v));
    }
    auto parts = record_parts(fields, m, line.text);
    if (parts.is_err()) fatal("an accessor the builder named reads its own part");
    return std::pair{std::move(values), std::move(*parts)};
}

// The span from the line's first token to its last.
engine::Span wanted(const Line& line) {
    if (line.toks.empty()) fatal("a member line has a token");
    return engine::Span{static_cast<uint32_t>(line.toks.front().start), static_cast<uint32_t>(line.toks.back().end)};
}

// Both ends must be equal; a longer or shorter match does not count. The pointer leads into spans
// and is valid only as long as that vector.
const engine::Span* whole(const std::vector<engine::Span>& spans, engine::Span want) {
    const auto hit = std::find_if(spans.begin(), spans.end(),
                                  [&](const engine::Span& s) { return s.start == want.start && s.end == want.end; });
    return hit == spans.end() ? nullptr : &*hit;
}

// One line read through a pattern compiled once for every member line of a finish: the values of
// every field and the line's record parts; none when no match runs from its first token to its last.
std::optional<std::pair<Values, std::vector<Values>>> read_back_compiled(const compiled::CompiledPattern& program,
                                                                          const Line& line,
                                                                          std::span<const Field> fields) {
    const std::vector<engine::Span> spans = compiled::spans(program, line.text);
    const engine::Span* hit = whole(spans, wanted(line));
    if (!hit) return std::nullopt;
    // Captures are worked out for the one matching span and not for every match on the line.
    const std::vector<engine::Match> matches = compiled::captures(program, line.text, std::span(hit, 1), true);
    if (matches.empty()) fatal("a span the scan returned has its captures");
    return read_match(matches.front(), line, fields);
}

}  // namespace

// Works out what a field should read on a member line from the token ranges alone, without the
// pattern; finish compares this with what the pattern reads. Here ranges[e] is the token range of
// element e. Repeats are searched first, then the field's own element, then the spans; an empty
// result means no value.
std::optional<Value> value_of(const Forming& forming, std::span<const Line> lines, size_t li,
                              std::span<const Range> ranges, size_t field, std::span<const Field> fields) {
    const Line& line = lines[li];
    auto text = [&](Range r) -> std::optional<Value> {
        auto t = run_text(line, r.first, r.end);
        if (!t) return std::nullopt;
        return Value{Value::Text{std::string(*t)}};
    };
    // A field is a list as soon as one shape holds it as one. In a shape with a single value, "x"
    // must then become the list {"x"}, or it would differ from the pattern's reading.
    auto listed = [&](std::optional<Value> v) -> std::optional<Value> {
        if (v && fields[field].list)
            if (auto* t = std::get_if<Value::Text>(&v->value)) return Value{Value::List{{std::move(t->text)}}};
        return v;
    };

    for (size_t e = 0; e < forming.elems.size(); ++e) {
        const auto* rep = std::get_if<Elem::Repeat>(&forming.elems[e].elem);
        if (!rep) continue;
        const Body& body = *rep->body;
        const auto at = std::find_if(body.elems.begin(), body.elems.end(), [&](const Elem& x) { return own_field(x) == field; });
        if (at == body.elems.end()) continue;
        // The field's position in the body is also its position in each record that pieces
        // returns.
        const size_t k = static_cast<size_t>(at - body.elems.begin());
        auto records = pieces(line, ranges[e].first, ranges[e].end, body);
        if (!records) return std::nullopt;
        std::vector<std::string> texts;
        for (const std::vector<Range>& record : *records) {
            // A record may have fewer pieces than the body has elements; it then adds no text for
            // this field.
            if (k >= record.size()) continue;
            if (auto t = run_text(line, record[k].first, record[k].end)) texts.emplace_back(*t);
        }
        if (texts.empty()) return std::nullopt;
        // The result is a list even when there is only one record.
        return Value{Value::List{std::move(texts)}};
    }

    for (size_t e = 0; e < forming.elems.size(); ++e) {
        const Elem& elem = forming.elems[e];
        if (own_field(elem) != field) continue;
        if (std::holds_alternative<Elem::Field>(elem.elem)) return listed(text(ranges[e]));
        if (std::holds_alternative<Elem::FieldKind>(elem.elem)) {
            const auto p = forming.parts.find(field);
            if (p == forming.parts.end() || p->second.empty()) fatal("a field read from part of a token has its accessors");
            // Uses the first accessor of this shape, while the pattern reads through the first one
            // that all shapes share. The comparison in finish is what holds the two readings
            // together.
            auto chain = rewrite::parse_accessors(p->second.front(), 0);
            if (chain.is_err()) fatal("an accessor the rewrite module named reads its own part");
            // An empty range means the element is absent on this line, so there is no token to
            // read.
            if (ranges[e].first >= ranges[e].end) return std::nullopt;
            std::string part = rewrite::apply_located(*chain, tok_text(line, ranges[e].first));
            if (part.empty()) return std::nullopt;
            return listed(Value{Value::Text{std::move(part)}});
        }
        // own_field answers for three kinds of element and two are handled above, so this must be
        // a list.
        const auto& l = std::get<Elem::List>(elem.elem);
        std::vector<std::string> texts;
        for (const Range r : list_runs(line, ranges[e].first, ranges[e].end, l.separators))
            if (auto t = run_text(line, r.first, r.end)) texts.emplace_back(*t);
        if (texts.empty()) return std::nullopt;
        return Value{Value::List{std::move(texts)}};
    }

    for (const Forming::Span& s : forming.spans) {
        if (s.field != field) continue;
        std::optional<Range> whole;
        // Joins the elements of the span and skips the absent ones: ranges [0,1), [1,1) and [1,3)
        // give [0,3). If all are empty, the field has no value.
        for (size_t e = s.first; e < s.end; ++e) {
            const Range r = ranges[e];
            if (r.first >= r.end) continue;
            if (!whole) whole = r;
            else whole->end = r.end;
        }
        if (!whole) return std::nullopt;
        return listed(text(*whole));
    }
    return std::nullopt;
}

std::vector<Record> records_of(std::span<const Field> fields, std::span<const Row> rows,
                               std::span<const size_t> line_indexes, std::span<const std::vector<Values>> parts) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].starts_record) starts.push_back(i);
    std::vector<Record> out;
    // Parts that come before the first opening part belong to no record and are dropped.
    bool open = false;
    for (const size_t li : line_indexes) {
        if (li >= rows.size() || li >= parts.size()) fatal("a line of the records is a line of the build");
        // Lines that no shape read or that have no parts are skipped; they do not close the open
        // record.
        if (!rows[li].shape || parts[li].empty()) continue;
        for (const Values& part : parts[li]) {
            // Without a starred field every part is a record of its own. Otherwise a part opens
            // one when any starred field has a value in it.
            const bool opens =
                starts.empty() || std::any_of(starts.begin(), starts.end(), [&](size_t f) { return f < part.size() && part[f]; });
            if (opens) {
                out.push_back(Record{{li}, part});
                open = true;
            } else if (open) {
                if (out.empty()) fatal("an open record is the last");
                Record& r = out.back();
                // A line can add several parts to one record but is listed once. A record is
                // created with its first line, so back() has an element to read.
                if (r.lines.back() != li) r.lines.push_back(li);
                join_record(fields, r.values, part);
            }
        }
    }
    return out;
}

// ---- Finishing -------------------------------------------------------------------------------------

Result<Finished, BuildError> finish(const Request& request, std::span<const Line> lines,
                                    std::span<const std::string> names, std::span<const Given> givens,
                                    std::span<const Forming> formings) {
    // Minting works on a copy, so the caller's request keeps its own set. Everything below that
    // parses or compiles the pattern must use the copy.
    custom::ShapeSet copy = request.shapes.clone();
    auto mints = mint_fields(lines, names, formings, request.mint, copy);
    if (mints.is_err()) return err(std::move(mints).error());

    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& n : names) keys.push_back(key_of(n));

    Spelling sp;
    sp.unanchored = request.unanchored;
    for (const Forming& forming : formings) {
        std::vector<Spelled> spelled =
            spell_elements(lines, forming, keys, request.shapes, request.mint, mints->given, true);
        // Brackets are collected per element first, because several spans may open or close at the
        // same one.
        std::vector<std::string> openers(spelled.size()), closers(spelled.size());
        for (const Forming::Span& s : forming.spans) {
            // An empty span would make s.end - 1 below point before the span, or wrap around at
            // zero.
            if (s.first >= s.end || s.end > spelled.size()) fatal("a span lies within its shape's elements");
            // The span is optional when at least one member line has nothing in any of its
            // elements.
            const bool optional = std::any_of(forming.lines.begin(), forming.lines.end(), [&](const auto& member) {
                for (size_t e = s.first; e < s.end; ++e)
                    if (member.second.at(e).first < member.second.at(e).end) return false;
                return true;
            });
            openers[s.first] += "(";
            // Openers are appended and closers put in front, so for spans ending together the one
            // listed later closes first. Spans a over [0,2) and then b over [1,2) turn x y into (x
            // (y):b):a.
            closers[s.end - 1].insert(0, fmt::format("){}:{}", optional ? "?" : "", keys.at(s.field)));
        }
        for (size_t e = 0; e < spelled.size(); ++e) {
            if (openers[e].empty() && closers[e].empty()) continue;
            // Every alternative is wrapped as well as the plain text, since a choice replaces the
            // element's whole text and would otherwise lose its brackets.
            auto wrap = [&](std::string& t) { t = openers[e] + t + closers[e]; };
            wrap(spelled[e].text);
            if (spelled[e].narrowed) wrap(*spelled[e].narrowed);
            for (auto& c : spelled[e].classes) wrap(c.second);
        }
        // All choices start empty. The size has to be read before the next line moves spelled
        // away.
        sp.choices.emplace_back(spelled.size());
        sp.shapes.push_back(std::move(spelled));
    }

    // Open tails last, then more pinned tokens, then more lines, then list order.
    sp.order.resize(formings.size());
    std::iota(sp.order.begin(), sp.order.end(), size_t{0});
    auto sort_key = [&](size_t s) {
        const auto& el = sp.shapes[s];
        const auto tails = std::count_if(el.begin(), el.end(), [](const Spelled& x) { return x.open_tail; });
        const auto pinned = std::count_if(el.begin(), el.end(), [](const Spelled& x) { return x.pinned; });
        // Counts are negated to put larger ones first, and the size is made signed before that
        // because an unsigned value would wrap. The index at the end leaves no ties, so std::sort
        // gives a fixed order. No tail with two pinned comes before no tail with one, and both
        // before one tail with five.
        return std::tuple{tails, -pinned, -static_cast<std::ptrdiff_t>(formings[s].lines.size()), s};
    };
    std::sort(sp.order.begin(), sp.order.end(), [&](size_t a, size_t b) { return sort_key(a) < sort_key(b); });
    // The inverse of order: an order of {2, 0, 1} gives rank[2] = 0, rank[0] = 1 and rank[1] = 2.
    std::vector<size_t> rank(formings.size());
    for (size_t r = 0; r < sp.order.size(); ++r) rank[sp.order[r]] = r;

    // Changes only the choices, so the ranks worked out before it stay valid. The pattern and the
    // suggestions below need the final choices.
    if (auto e = choose(sp, request.against, copy)) return err(std::move(*e));

    Finished out;
    Built& built = out.built;
    built.pattern = sp.pattern();
    built.classes = suggestions(names, formings, sp);
    auto tree = parsed(built.pattern, copy);
    if (tree.is_err()) return err(std::move(tree).error());
    // Must come before the tree is moved into the compiler, as it reads the capture names from it.
    auto fields = fields_built(names, givens, formings, *tree);
    if (fields.is_err()) return err(std::move(fields).error());
    built.fields = std::move(*fields);

    const auto program = compiled::compile(std::move(*tree), copy);
    built.rows.reserve(lines.size());
    // Every line gets a row, including lines in no shape; those keep an empty shape and empty
    // values.
    for (const Line& line : lines) built.rows.push_back(Row{std::nullopt, line.text, Values(built.fields.size())});
    out.parts.resize(lines.size());
    for (size_t s = 0; s < formings.size(); ++s) {
        for (const auto& [li, ranges] : formings[s].lines) {
            interrupt::poll();
            auto read = read_back_compiled(*program, lines[li], built.fields);
            // A member line has to match from its first token to its last, or the build fails with
            // that line.
            if (!read) return err(fail(BuildError::Unmatched{built.pattern, li}));
            out.parts[li] = std::move(read->second);
            for (size_t f = 0; f < built.fields.size(); ++f) {
                std::optional<Value> stands = value_of(formings[s], lines, li, ranges, f, built.fields);
                // Guards the result: the pattern must read for every field exactly what the marks
                // and carried places say, including no value where none is expected.
                if (stands != read->first[f])
                    return err(fail(BuildError::ReadsOtherwise{std::move(stands), std::move(read->first[f]),
                                                               built.fields[f].name, built.pattern, li}));
            }
            // Stores the rank and not the forming's index, because built.shapes is filled in rank
            // order below.
            built.rows[li].shape = rank[s];
            // The values are moved only now, after the loop above has compared them.
            built.rows[li].values = std::move(read->first);
        }
    }

    built.shapes.reserve(formings.size());
    for (const size_t s : sp.order) {
        Shape shape;
        shape.pattern = sp.branch(s);
        for (const auto& member : formings[s].lines) shape.lines.push_back(member.first);
        std::sort(shape.lines.begin(), shape.lines.end());
        shape.reach = formings[s].reach;
        for (Reach& r : shape.reach)
            if (auto* a = std::get_if<Reach::Anchored>(&r.reach); a && a->forming < rank.size()) a->forming = rank[a->forming];
        built.shapes.push_back(std::move(shape));
    }
    built.against = request.against;
    built.declarations = std::move(mints->declarations);
    built.unanchored = request.unanchored;
    return out;
}

}  // namespace vesk::infer::build
