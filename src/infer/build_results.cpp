/*
 * Turns the outcome of a build into text and changes nothing it reads. On success, `Built::file`
 * writes a pattern file from the shapes, fields and rows, and `Built::format` lines up the fields'
 * report references; on a stop, `BuildError::display` picks one sentence by the alternative the
 * error holds. Rows and shapes refer to each other by index, so the file can only be written while
 * both vectors stand as the build left them. Texts copied from input lines go through `quoted`,
 * which keeps each on a single line of the file.
 */
#include "infer/build_results.h"

#include <algorithm>

#include <fmt/format.h>

namespace vesk::infer::build {

namespace {

// "1 line", "0 lines", "5 lines".
std::string counted(size_t n, std::string_view word) {
    // The plural is the word plus a plain "s", so it fits only regular nouns such as the "line"
    // and "shape" passed below.
    return n == 1 ? fmt::format("1 {}", word) : fmt::format("{} {}s", n, word);
}

// A list is shown in one pair of backticks with bare commas: texts 80 and 443 read `80,443`, just
// as a single text "80,443" would.
std::string shown(const std::optional<Value>& v) {
    if (!v) return "nothing";
    if (const auto* t = std::get_if<Value::Text>(&v->value)) return "`" + t->text + "`";
    return fmt::format("`{}`", fmt::join(std::get<Value::List>(v->value).texts, ","));
}

}  // namespace

// The view points into `name`, so it holds only as long as this field lives and its name is
// unchanged.
std::string_view Field::key() const {
    const size_t dot = name.rfind('.');
    // "req.client.ip" gives "ip"; a name with no dot is returned whole.
    return dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // Works byte by byte. Multi-byte UTF-8 passes through intact, since none of its bytes
        // equals one of these four characters; other control characters, a carriage return for
        // one, are copied raw.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string Built::file() const {
    // Rows without a shape are left out of the header's count: five rows with one lacking a token
    // give "4 lines".
    size_t lines_with_shape = 0;
    for (const Row& r : rows) lines_with_shape += r.shape ? 1 : 0;
    std::string out = fmt::format("# Built by vesk infer from {} in {}; `{}` names every shape in order.\n",
                                  counted(lines_with_shape, "line"), counted(shapes.size(), "shape"), name);
    for (const std::string& d : declarations) {
        out += d;
        out += '\n';
    }
    // Shapes are numbered from 1 in vector order, and the references below must use the same
    // numbering: with the default name, the first is `extract_1`.
    for (size_t i = 0; i < shapes.size(); ++i) out += fmt::format("let {}_{} = {}\n", name, i + 1, shapes[i].pattern);
    std::vector<std::string> refs;
    // Doubled braces are fmt's escape for one brace, so the first reference comes out as
    // \{extract_1}.
    for (size_t i = 0; i < shapes.size(); ++i) refs.push_back(fmt::format("\\{{{}_{}}}", name, i + 1));
    out += fmt::format("let {} = {}\n", name, fmt::join(refs, unanchored ? " || " : " | "));

    std::vector<std::string> marks;
    // The local vector shares its name with the `marks` namespace; lookup before `::` ignores
    // variables, so `marks::FieldMark` still finds the type. The mark is filled by position, so
    // the order of the arguments matters.
    for (const Field& f : fields)
        marks.push_back(marks::FieldMark{f.name, f.type, f.accessor, f.starts_record, f.hint}.written());
    out += fmt::format("fields {} {}\n", name, fmt::join(marks, " "));

    std::vector<std::string> accepts;
    for (const Shape& s : shapes) {
        // A shape without lines has no example to give, and `min_element` over an empty range
        // would return an end iterator that must not be dereferenced.
        if (s.lines.empty()) continue;
        // The example is the shape's lowest row, found without relying on the order of `lines`.
        // `at` throws if a shape names a row that does not exist.
        accepts.push_back(build::quoted(rows.at(*std::min_element(s.lines.begin(), s.lines.end())).text));
    }
    out += fmt::format("test {} accepts {}", name, fmt::join(accepts, " "));
    if (!against.empty()) {
        std::vector<std::string> rejects;
        for (const std::string& a : against) rejects.push_back(build::quoted(a));
        out += fmt::format(" rejects {}", fmt::join(rejects, " "));
    }
    // The line feed waits until here because the rejects clause, written only when there are
    // counter-examples, belongs on the same line as the accepts.
    out += '\n';
    return out;
}

std::string Built::format(const std::vector<Field>& fields) {
    std::string out;
    for (const Field& f : fields) {
        // The backslash is escaped in the source, so the output holds a backslash and a "t", not a
        // tab.
        if (!out.empty()) out += "\\t";
        out += f.template_ref;
    }
    return out;
}

std::string BuildError::display() const {
    using B = BuildError;
    // The lambda is compiled once for each alternative, and `if constexpr` drops the branches that
    // don't apply; a plain `if` would not compile, as members such as `line` or `value` exist only
    // in some alternatives.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, B::NoTokens>) {
                return "no line holds a token to build a pattern from";
            } else if constexpr (std::is_same_v<E, B::NotAName>) {
                return fmt::format("`{}` is not a field name: a name is a letter or `_`, then letters, digits and `_`",
                                   e.name);
            } else if constexpr (std::is_same_v<E, B::ValueNowhere>) {
                return fmt::format(
                    "no line holds `{}`, a value of {}, as whole tokens or as a part an accessor reads", e.value,
                    e.field);
            } else if constexpr (std::is_same_v<E, B::ValueTwice>) {
                return fmt::format("line {} holds `{}`, a value of {}, more than once and no line of its shape says "
                                   "which is the field; mark it in one line",
                                   e.line + 1, e.value, e.field);
            } else if constexpr (std::is_same_v<E, B::ListUneven>) {
                return fmt::format("line {} marks {} several times; a list needs whole tokens for each value and the "
                                   "same words between each two",
                                   e.line + 1, e.field);
            } else if constexpr (std::is_same_v<E, B::MarkInsidePart>) {
                return fmt::format("line {} marks inside {}, which takes part of a token or several values; a mark "
                                   "holding marks takes whole tokens, once in a line",
                                   e.line + 1, e.field);
            } else if constexpr (std::is_same_v<E, B::RecordsDiffer>) {
                return fmt::format("line {} repeats the record {} begins, and its records differ: each marks the same "
                                   "fields in the same order, as whole tokens, with the same words between each "
                                   "record and the next",
                                   e.line + 1, e.field);
            } else if constexpr (std::is_same_v<E, B::PartUnread>) {
                return fmt::format("line {} marks {} across part of a token no accessor reads; mark whole tokens, or "
                                   "a part an accessor names",
                                   e.line + 1, e.field);
            } else if constexpr (std::is_same_v<E, B::SameText>) {
                return fmt::format("{} and {} claim the same text in line {}", e.field, e.other, e.line + 1);
            } else if constexpr (std::is_same_v<E, B::PlacedOtherwise>) {
                return fmt::format("line {} places {} other than a line of its shape does", e.line + 1, e.field);
            } else if constexpr (std::is_same_v<E, B::NotOfType>) {
                return fmt::format("line {} types {} as [{}], and `{}` does not read as one", e.line + 1, e.field,
                                   marks::Hint::name(e.hint), e.value);
            } else if constexpr (std::is_same_v<E, B::NotParsed>) {
                return fmt::format("the built pattern `{}` does not parse: {}", e.pattern, e.message);
            } else if constexpr (std::is_same_v<E, B::Unmatched>) {
                return fmt::format("the built pattern `{}` does not match line {} whole", e.pattern, e.line + 1);
            } else if constexpr (std::is_same_v<E, B::ReadsOtherwise>) {
                // Either value may be absent, and `shown` then says "nothing", so the sentence
                // also covers a field that was read where none stands, or the reverse.
                return fmt::format("the built pattern `{}` reads {} from line {} as {} where it stands as {}",
                                   e.pattern, e.field, e.line + 1, shown(e.read), shown(e.stands));
            } else if constexpr (std::is_same_v<E, B::CounterMatched>) {
                return fmt::format("the built pattern `{}` still matches counter-example {}; nothing the lines have in "
                                   "common tells them apart",
                                   e.pattern, e.counter + 1);
            } else {
                // Reached by `MintRefused`, the one alternative not tested above. A new
                // alternative needs its own branch, or it lands here and compiles only if it has
                // these two members.
                return fmt::format("the minted `{}` cannot be declared: {}", e.declaration, e.message);
            }
        },
        error);
}

}  // namespace vesk::infer::build
