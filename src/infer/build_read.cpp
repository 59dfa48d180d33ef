/*
 * Turns engine matches into field values and then into records. A field list is built first, from
 * marks or from the registers of a pattern tree. Reading then finds a field's register by name,
 * cuts its spans out of the input and passes the text through a Reader that applies the accessor.
 * records_of drives this in scan order: each match is split into rows by record_parts, and a row
 * either starts a record or is folded into the last one by join_record. Rows are positional, so
 * one field list must serve all these steps. A bad accessor comes back as an error string, while a
 * span or match that does not fit the input is fatal.
 */
#include "infer/build_read.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/utf8.h"
#include "output/rewrite.h"

namespace vesk::infer::build {

namespace {

using engine::Span;

bool holds(std::span<const std::string> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether a boundary at `pos` falls inside one character of `input` (as the lossy decoder reads
// it, so a stray byte of a bytes input is a character of its own).
bool cuts_character(std::string_view input, size_t pos) {
    // Both ends of the input count as boundaries. A position past the end is not rejected here;
    // text_of compares the span's end with the size itself.
    if (pos == 0 || pos >= input.size()) return false;
    // A UTF-8 character has at most four bytes, so one that crosses `pos` must begin within the
    // three bytes before it.
    const size_t back = std::min<size_t>(pos, 3);
    for (size_t lead = pos - back; lead < pos; ++lead) {
        const auto b = static_cast<unsigned char>(input[lead]);
        // A continuation byte cannot begin a multi-byte character, so only lead candidates are
        // decoded.
        if ((b & 0xC0) == 0x80) continue;
        // For the two bytes of "é" and `pos` 1, the character at 0 has length 2, and 0 + 2 > 1
        // means the boundary cuts it.
        if (lead + utf8::decode_one_lossy(input, lead).len > pos) return true;
    }
    return false;
}

// The bytes a binding covers; a span past the input or through a character is no span a scan of
// this input made.
std::string_view text_of(std::string_view input, Span s) {
    if (s.end > input.size() || cuts_character(input, s.start) || cuts_character(input, s.end))
        fatal("a register span lies on character boundaries inside its input");
    // Spans are half-open: start 2 and end 5 give the three bytes 2 to 4. The view borrows from
    // `input`, so it must not outlive it.
    return input.substr(s.start, s.end - s.start);
}

// The position of the field's register among the match's names: its first equal name.
std::optional<size_t> register_of(const engine::Match& match, std::string_view name) {
    if (!match.names) return std::nullopt;
    const auto& names = *match.names;
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<size_t>(it - names.begin());
}

// Every binding of a register: those the match kept under a repetition, else its one span when
// the match binds it. Empty spans are left in; readers skip them.
std::span<const Span> bindings_of(const engine::Match& match, std::optional<size_t> reg) {
    // A field without a register gets an empty range, so the callers' loops simply run zero times.
    if (!reg) return {};
    if (match.lists)
        for (const auto& [at, spans] : *match.lists)
            if (at == *reg && !spans.empty()) return spans;
    // Reached also when the list kept for the register is empty. The one-element result is a view,
    // so the match has to outlive it.
    const std::span<const Span> regs = match.regs.as_slice();
    if (*reg < regs.size()) return regs.subspan(*reg, 1);
    return {};
}

// A field's accessor chain parsed once for every text the field reads in one call.
struct Reader {
    // Held by reference: the field must live as long as the reader, which is why readers stay
    // local to one call.
    const Field& field;
    // Unset when the field has no accessor. A parse failure is stored here and reported by `read`,
    // so a bad accessor on a field that binds nothing raises no error.
    std::optional<Result<rewrite::Chain, rewrite::TemplateError>> chain;

    explicit Reader(const Field& f) : field(f) {
        if (f.accessor) chain.emplace(rewrite::parse_accessors(*f.accessor, 0));
    }

    // Three outcomes: an error for an accessor that did not parse, nullopt when there is nothing
    // to read, and otherwise a non-empty string. Callers rely on a present value never being
    // empty.
    Result<std::optional<std::string>, std::string> read(std::string_view text) const {
        if (!chain) {
            if (text.empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::string(text));
        }
        if (chain->is_err()) return vesk::err(chain->error().message);
        // Accessors read characters: ill-formed bytes are read as U+FFFD. A field reads the part
        // of its text the accessors locate (a date part as the stamp writes it), the text
        // inference found it as; a template reads date parts as the stamp's value.
        std::string part = utf8::is_valid(text) ? rewrite::apply_located(chain->value(), text)
                                                : rewrite::apply_located(chain->value(), utf8::decode_lossy(text));
        // An accessor that locates nothing counts as a missing value, just like empty text without
        // an accessor.
        if (part.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(part));
    }
};

// Gives a plain field one Text and a list or repeating field one List over the whole match. It
// does not split a repeating field by record; record_parts does that itself when a starting field
// repeats.
Result<std::optional<Value>, std::string> value_with(const Reader& reader, const engine::Match& match,
                                                     std::string_view input) {
    const Field& f = reader.field;
    const std::optional<size_t> reg = register_of(match, f.name);
    if (!f.list && !f.repeats) {
        const std::span<const Span> regs = match.regs.as_slice();
        // A plain field looks only at its single register span, not at the spans kept under a
        // repetition. The order of the tests matters, since the index is used only after it is
        // known to be in range.
        if (!reg || *reg >= regs.size() || regs[*reg].empty()) return std::optional<Value>();
        auto text = reader.read(text_of(input, regs[*reg]));
        if (text.is_err()) return vesk::err(std::move(text).error());
        if (!*text) return std::optional<Value>();
        return std::optional<Value>(Value{Value::Text{std::move(**text)}});
    }
    std::vector<std::string> texts;
    for (const Span s : bindings_of(match, reg)) {
        if (s.empty()) continue;
        auto text = reader.read(text_of(input, s));
        if (text.is_err()) return vesk::err(std::move(text).error());
        if (*text) texts.push_back(std::move(**text));
    }
    // When no binding yields text the value is missing rather than an empty List, so testing the
    // optional is enough to know whether the field was read.
    if (texts.empty()) return std::optional<Value>();
    return std::optional<Value>(Value{Value::List{std::move(texts)}});
}

// Only record_parts adds this prefix; Field::read and Field::value_in return the bare accessor
// message.
std::string field_error(const Field& f, std::string_view message) { return fmt::format("field {}: {}", f.name, message); }

}  // namespace

// Parses the accessor on each call. Code that reads many texts of one field should keep a Reader
// instead, as record_parts does.
Result<std::optional<std::string>, std::string> Field::read(std::string_view text) const {
    return Reader(*this).read(text);
}

Result<std::optional<Value>, std::string> Field::value_in(const engine::Match& match, std::string_view input) const {
    return value_with(Reader(*this), match, input);
}

std::string template_for(std::string_view name, std::span<const std::string> capture_names, bool list_like,
                         const std::optional<std::string>& accessor) {
    std::string reference(name);
    const auto at = std::find(capture_names.begin(), capture_names.end(), name);
    // Register numbers count from one: with registers `id` and `line`, the name `line` becomes
    // `${2}`. A report word that is not a register keeps its name.
    if (at != capture_names.end() && rewrite::ReportField::parse(name))
        reference = std::to_string(static_cast<size_t>(at - capture_names.begin()) + 1);
    const char* marker = list_like ? "[*]" : "";
    // In the format string a doubled brace prints one brace, so a list-like `tags` with accessor
    // `x` comes out as `${tags[*]:x}`.
    if (accessor) return fmt::format("${{{}{}:{}}}", reference, marker, *accessor);
    return fmt::format("${{{}{}}}", reference, marker);
}

std::vector<Field> fields_from_marks(std::span<const marks::FieldMark> field_marks, const ast::Pattern& tree) {
    std::vector<std::string> captures, lists, starred;
    tree.collect_capture_names(captures);
    tree.collect_list_registers(lists);
    for (const marks::FieldMark& m : field_marks)
        if (m.starred) starred.push_back(m.name);

    // A repetition that binds a record-beginning name repeats every name it binds.
    std::vector<std::vector<std::string>> repetitions;
    tree.collect_repetition_registers(repetitions);
    std::vector<std::string> repeating;
    for (const auto& names : repetitions) {
        // One starred name is enough: if a repetition binds `item` and `price` and only `item` is
        // starred, both go into `repeating`. A repetition without a starred name adds nothing
        // here.
        const bool starts = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return holds(starred, n); });
        if (starts) repeating.insert(repeating.end(), names.begin(), names.end());
    }

    std::vector<Field> out;
    out.reserve(field_marks.size());
    for (const marks::FieldMark& m : field_marks) {
        Field f;
        f.repeats = holds(repeating, m.name);
        // The two flags exclude each other, and repeating wins. record_parts depends on this: a
        // `list` field gives a List per record, a repeating one a single Text.
        f.list = !f.repeats && holds(lists, m.name);
        // The last dot splits the name, so the enclosing field of `a.b.c` is `a.b`, not `a`.
        const size_t dot = m.name.rfind('.');
        if (dot != std::string::npos) {
            const std::string_view enclosing = std::string_view(m.name).substr(0, dot);
            for (size_t i = 0; i < field_marks.size(); ++i)
                if (field_marks[i].name == enclosing) {
                    // An index into `field_marks` is also an index into the returned list, because
                    // each mark yields exactly one field in the same order. Skipping or reordering
                    // fields would break `parent`.
                    f.parent = i;
                    break;
                }
        }
        f.name = m.name;
        f.accessor = m.accessor;
        f.type = m.type;
        f.hint = m.hint;
        f.starts_record = m.starred;
        // Must come after the name, both flags and the accessor are set, since the reference is
        // built from all of them.
        f.template_ref = template_for(f.name, captures, f.list || f.repeats, f.accessor);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Field> fields_for(std::string_view source, const ast::Pattern& tree, const custom::ShapeSet& shapes) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const size_t first = source.find_first_not_of(ws);
    // The end is found from the right: for " ab " `first` is 1 and the last non-space is 2, giving
    // length 2. A source of only whitespace becomes an empty view and fails the test below.
    const std::string_view trimmed =
        first == std::string_view::npos ? std::string_view() : source.substr(first, source.find_last_not_of(ws) + 1 - first);
    if (trimmed.size() > 2 && trimmed.starts_with("\\{") && trimmed.ends_with("}")) {
        // Drops the two leading characters and the closing brace: `\{ab}` has size 5, so two
        // characters are taken from position 2. The size test above keeps the subtraction from
        // wrapping.
        const std::string_view name = trimmed.substr(2, trimmed.size() - 3);
        // The last `fields` line of a name wins, as the last let of a name does.
        const std::vector<marks::FieldMark>* line = nullptr;
        for (const auto& [let_name, field_marks] : shapes.fields)
            if (let_name == name) line = &field_marks;
        const std::shared_ptr<const ast::Pattern>* let = shapes.let_of(name);
        // On this path the let's own tree supplies the registers and `tree` is not consulted. If
        // the line or the let is absent, control falls through to one field per register.
        if (line && let && *let) return fields_from_marks(*line, **let);
    }

    std::vector<std::string> captures, lists;
    tree.collect_capture_names(captures);
    tree.collect_list_registers(lists);
    std::vector<Field> out;
    out.reserve(captures.size());
    for (const std::string& name : captures) {
        Field f;
        f.name = name;
        f.template_ref = fmt::format("${{{}}}", name);
        f.list = holds(lists, name);
        out.push_back(std::move(f));
    }
    return out;
}

Result<std::vector<Values>, std::string> record_parts(std::span<const Field> fields, const engine::Match& match,
                                                      std::string_view input) {
    // Kept parallel to `fields`, so `readers[fi]` reads `fields[fi]` and each accessor is parsed
    // once per match.
    std::vector<Reader> readers;
    readers.reserve(fields.size());
    for (const Field& f : fields) readers.emplace_back(f);

    // Both flags are needed. A field that begins records but is bound once per match leaves the
    // match as one row, and records_of then decides whether that row opens a record.
    const auto starting =
        std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.starts_record && f.repeats; });
    if (starting == fields.end()) {
        Values record;
        record.reserve(fields.size());
        for (const Reader& r : readers) {
            auto value = value_with(r, match, input);
            if (value.is_err()) return vesk::err(field_error(r.field, value.error()));
            record.push_back(std::move(*value));
        }
        return std::vector<Values>{std::move(record)};
    }

    // Each non-empty binding of the starting field begins a record; slot 0 holds what stands
    // before the first of them.
    std::vector<size_t> starts;
    for (const Span s : bindings_of(match, register_of(match, starting->name)))
        if (!s.empty()) starts.push_back(s.start);
    // The binary search below needs ascending starts, and nothing here assumes the bindings arrive
    // in order.
    std::sort(starts.begin(), starts.end());
    const size_t slot_count = starts.size() + 1;
    // texts[slot][field]
    std::vector<std::vector<std::vector<std::string>>> texts(slot_count, std::vector<std::vector<std::string>>(fields.size()));

    for (size_t fi = 0; fi < fields.size(); ++fi) {
        const Field& f = fields[fi];
        // The texts of a field are appended in binding order, which later decides which one a
        // non-list field keeps.
        for (const Span s : bindings_of(match, register_of(match, f.name))) {
            if (s.empty()) continue;
            auto text = readers[fi].read(text_of(input, s));
            if (text.is_err()) return vesk::err(field_error(f, text.error()));
            if (!*text) continue;
            if (f.repeats) {
                // Counts the starts at or before the span. With starts 10 and 40, a span at 5 goes
                // to slot 0, one at 10 or 25 to slot 1, and one at 40 to slot 2.
                const size_t slot = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), s.start) - starts.begin());
                texts[slot][fi].push_back(std::move(**text));
            } else {
                // A field outside the repeated record belongs to every record of the match.
                for (size_t slot = 1; slot < slot_count; ++slot) texts[slot][fi].push_back(**text);
            }
        }
    }

    std::vector<Values> out;
    out.reserve(slot_count);
    for (size_t slot = 0; slot < slot_count; ++slot) {
        auto& lists = texts[slot];
        // Only slot 0 may be dropped. A later slot is kept even when the accessor reads nothing
        // from its start, so its record can hold missing values.
        if (slot == 0 && std::all_of(lists.begin(), lists.end(), [](const auto& l) { return l.empty(); })) continue;
        Values record;
        record.reserve(fields.size());
        for (size_t fi = 0; fi < fields.size(); ++fi) {
            std::vector<std::string>& l = lists[fi];
            // Each field gets an entry even when it read nothing, since later code finds values by
            // field position. When a non-list field has several texts in one slot, the last one
            // wins.
            if (l.empty()) record.emplace_back();
            else if (fields[fi].list) record.push_back(Value{Value::List{std::move(l)}});
            else record.push_back(Value{Value::Text{std::move(l.back())}});
        }
        out.push_back(std::move(record));
    }
    return out;
}

// Changes `open` in place and leaves `values` untouched. Index i must mean the same field in
// `fields` and both rows; positions past the shorter row are ignored.
void join_record(std::span<const Field> fields, Values& open, const Values& values) {
    const size_t n = std::min(open.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        if (!open[i]) {
            open[i] = values[i];
            continue;
        }
        // Only two Texts can grow together. If either side is a List, or the new value is missing,
        // the open record keeps what it has.
        auto* kept = std::get_if<Value::Text>(&open[i]->value);
        const Value::Text* more = values[i] ? std::get_if<Value::Text>(&values[i]->value) : nullptr;
        if (!kept || !more) continue;
        // A record-level field (one whose child begins records) gathers one line per match.
        const bool encloses_start = std::any_of(fields.begin(), fields.end(), [&](const Field& f) {
            return f.starts_record && f.parent && *f.parent == i;
        });
        if (!encloses_start) continue;
        kept->text += '\n';
        kept->text += more->text;
    }
}

Result<std::vector<Record>, std::string> records_of(std::span<const Field> fields,
                                                    std::span<const engine::Match> matches, std::string_view input) {
    std::vector<size_t> starting;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].starts_record) starting.push_back(i);
    // A starting field opens a record only when its value is present, so a match that binds it to
    // empty text continues the record before it.
    const auto opens = [&](const Values& row) {
        return std::any_of(starting.begin(), starting.end(), [&](size_t i) { return i < row.size() && row[i]; });
    };

    std::vector<Record> out;
    // Guards `out.back()`: until a first record exists there is nothing to join, and such rows are
    // skipped.
    bool open = false;
    size_t line = 0, counted_to = 0;
    for (const engine::Match& m : matches) {
        // Starts may be equal but not decrease. The incremental line count needs this, as the
        // range from `counted_to` to the match start would otherwise run backwards.
        if (m.start < counted_to || m.start > input.size()) vesk::fatal("matches of one scan run forward within its input");
        // Lines carry forward from the previous match, so the whole walk counts each byte once.
        line += static_cast<size_t>(std::count(input.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                               input.begin() + static_cast<std::ptrdiff_t>(m.start), '\n'));
        counted_to = m.start;
        auto rows = record_parts(fields, m, input);
        // Records already collected are discarded; the caller gets only the error.
        if (rows.is_err()) return vesk::err(std::move(rows.error()));
        for (Values& row : *rows) {
            if (starting.empty() || opens(row)) {
                out.push_back(Record{{line}, std::move(row)});
                open = true;
            } else if (open) {
                Record& r = out.back();
                // Several rows can come from one line, but it is noted once. Lines never decrease
                // during the walk, so comparing with the last entry is enough.
                if (r.lines.back() != line) r.lines.push_back(line);
                join_record(fields, r.values, row);
            }
        }
    }
    return out;
}

}  // namespace vesk::infer::build
