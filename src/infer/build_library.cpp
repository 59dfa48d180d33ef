// The built-in library's names for a field's values: the token shape a several-token value is,
// when something in the shape tells it apart from other text, and the lets and word lists that
// hold every one-token value.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "base/panic.h"
#include "infer/build_finish.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/scan.h"
#include "shapes/library.h"

namespace vesk::infer::build {

namespace {

std::string reference(std::string_view name) { return fmt::format("\\{{{}}}", name); }

// The library rows the searches read, parsed once per process: the library is read-only, so the
// parsed forms serve every build.
using Compiled = std::shared_ptr<const compiled::CompiledPattern>;

struct LibraryShape {
    std::string_view name;
    bool evidence = false;  // a literal letter or digit in its byte pattern
    bool checked = false;   // it has a check function
    Compiled by_name;       // `\{NAME}`
    uint8_t id = 0;
};

struct LibraryClass {
    std::string_view name;
    Compiled by_name;
};

struct Parsed {
    std::vector<LibraryShape> shapes;  // candidates only: evidence or a check function
    std::vector<LibraryClass> classes;
};

Compiled parse_reference(std::string_view name, const char* invariant) {
    auto tree = parser::parse(reference(name));
    if (tree.is_err()) fatal(invariant);
    return compiled::compile(std::move(*tree), custom::ShapeSet{});
}

// Whether the compiled pattern matches the text exactly once, whole.
bool whole_match(const compiled::CompiledPattern& pattern, std::string_view text) {
    const std::vector<engine::Span> spans = compiled::spans(pattern, text);
    return spans.size() == 1 && spans[0].start == 0 && spans[0].end == text.size();
}

const Parsed& parsed() {
    static const Parsed p = [] {
        Parsed out;
        for (const library::Entry& e : library::table()) {
            if (e.form == library::Form::Shape) {
                auto pat = bytepat::parse(e.text);
                if (pat.is_err()) fatal("a library shape's pattern parses");
                LibraryShape s{e.name, evidenced::literal(*pat), e.check != nullptr, nullptr, 0};
                if (!s.evidence && !s.checked) continue;
                s.by_name = parse_reference(e.name, "a library shape parses by its name");
                const std::optional<uint8_t> id = library::id_of(e.name);
                if (!id) fatal("a library shape has an id");
                s.id = *id;
                out.shapes.push_back(std::move(s));
            } else if (e.form == library::Form::Let || e.form == library::Form::WordList) {
                out.classes.push_back(LibraryClass{e.name, parse_reference(e.name, "a library class parses by its name")});
            }
        }
        return out;
    }();
    return p;
}

// The byte bumped to the next character of its range, wrapping: 0..8, A..Y, a..y step up; 9, Z
// and z wrap to 0, A and a.
char bumped(char c) {
    if (c == '9') return '0';
    if (c == 'Z') return 'A';
    if (c == 'z') return 'a';
    return static_cast<char>(c + 1);
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the shape's check rejects some one-character change of the text.
bool check_discriminates(const compiled::CompiledPattern& pattern, std::string_view text) {
    std::string copy(text);
    for (size_t i = 0; i < copy.size(); ++i) {
        if (!is_alnum(copy[i])) continue;
        const char was = copy[i];
        copy[i] = bumped(was);
        const bool still = whole_match(pattern, copy);
        copy[i] = was;
        if (!still) return true;
    }
    return false;
}

bool overlaps(const Tok& t, size_t start, size_t end) { return t.start < end && start < t.end; }

// The tokens of `toks` outside start..end, in order.
std::vector<Tok> outside(const std::vector<Tok>& toks, size_t start, size_t end) {
    std::vector<Tok> out;
    for (const Tok& t : toks)
        if (!overlaps(t, start, end)) out.push_back(t);
    return out;
}

}  // namespace

namespace evidenced {

bool literal(const bytepat::BytePat& pattern) {
    using B = bytepat::BytePat;
    return std::visit(
        [](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, B::Byte>) {
                return is_alnum(static_cast<char>(n.byte));
            } else if constexpr (std::is_same_v<N, B::Concat> || std::is_same_v<N, B::Alt>) {
                return std::any_of(n.items.begin(), n.items.end(), [](const B& p) { return literal(p); });
            } else if constexpr (std::is_same_v<N, B::Star> || std::is_same_v<N, B::Plus> || std::is_same_v<N, B::Opt> ||
                                 std::is_same_v<N, B::Repeat>) {
                return literal(*n.item);
            } else {
                return false;
            }
        },
        pattern.node);
}

}  // namespace evidenced

std::optional<std::string> library_kind(std::span<const Line> lines, std::span<const Run> runs,
                                        const custom::ShapeSet& shapes) {
    if (runs.empty()) return std::nullopt;
    auto text_of = [&](const Run& r) { return run_text(lines[r.line], r.range.first, r.range.end); };
    const std::optional<std::string_view> first = text_of(runs.front());
    if (!first) return std::nullopt;

    for (const LibraryShape& s : parsed().shapes) {
        if (!s.evidence && !check_discriminates(*s.by_name, *first)) continue;
        const custom::ShapeSet extended = shapes.with_library_shapes({s.id});
        bool fits = true;
        for (const Run& r : runs) {
            const Line& line = lines[r.line];
            const std::optional<std::string_view> text = text_of(r);
            if (!text || !whole_match(*s.by_name, *text)) {
                fits = false;
                break;
            }
            const size_t start = line.toks.at(r.range.first).start, end = line.toks.at(r.range.end - 1).end;
            if (outside(line.toks, start, end) != outside(tokens_of(line.text, extended), start, end)) {
                fits = false;
                break;
            }
        }
        if (fits) return std::string(s.name);
    }
    return std::nullopt;
}

std::vector<std::string> classes_of(std::span<const std::string> texts) {
    const std::vector<LibraryClass>& classes = parsed().classes;
    // Which classes hold a text depends on nothing but the text and the read-only library, and a
    // build asks about the same values once per trial finish: the answers are kept per thread,
    // the memo cleared whenever it grows past a bound.
    thread_local std::unordered_map<std::string, std::vector<bool>> memo;
    constexpr size_t kMemoBound = 1 << 16;
    std::vector<bool> all(classes.size(), true);
    for (const std::string& t : texts) {
        auto it = memo.find(t);
        if (it == memo.end()) {
            if (memo.size() >= kMemoBound) memo.clear();
            std::vector<bool> holds(classes.size());
            for (size_t c = 0; c < classes.size(); ++c) holds[c] = whole_match(*classes[c].by_name, t);
            it = memo.emplace(t, std::move(holds)).first;
        }
        for (size_t c = 0; c < classes.size(); ++c) all[c] = all[c] && it->second[c];
    }
    std::vector<std::string> out;
    for (size_t c = 0; c < classes.size(); ++c)
        if (all[c]) out.emplace_back(classes[c].name);
    return out;
}

}  // namespace vesk::infer::build
