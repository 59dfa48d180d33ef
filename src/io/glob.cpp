/*
 * Compiles glob patterns into a flat program of steps and matches paths by following the live
 * steps together, one code point at a time, so no input is read twice and nothing backtracks. The
 * pattern text becomes tokens in Parser, and Emitter turns those into steps and a shared range
 * table inside Glob, closed by a Match step. Matching alternates between two live sets held per
 * thread: one for the current position, one being built for the next. The quick variant recognises
 * plain text and a single leading or trailing star and compares strings instead, falling back to
 * the compiled program for the rest.
 */
#include "io/glob.h"

#include <utility>

#include "base/utf8.h"

namespace vesk::glob {

std::string GlobError::display() const { return "error parsing glob '" + glob + "': " + reason; }

namespace {

// Code point at `pos`; an invalid byte stands for itself, above the Unicode range, so it only
// equals the same invalid byte.
utf8::Decoded next_cp(std::string_view s, size_t pos) {
    // U+FFFD in the result is ambiguous: the text may really contain that character (bytes EF BF
    // BD) or the decoder may have substituted it. Only the second case is remapped, so byte FF
    // becomes 0x1100FF and advances by one. Pattern and path both go through here, which is what
    // lets an invalid byte in one equal the same byte in the other.
    utf8::Decoded d = utf8::decode_one_lossy(s, pos);
    if (d.cp == 0xFFFD && !(d.len == 3 && s.compare(pos, 3, "\xEF\xBF\xBD") == 0))
        return {char32_t(0x110000 + static_cast<unsigned char>(s[pos])), 1};
    return d;
}

struct Token {
    enum class Kind : uint8_t { Lit, Any, Star, RecAll, RecPrefix, RecSuffix, RecZone, Class, Alt };
    Kind kind = Kind::Lit;
    char32_t cp = 0;
    bool negated = false;
    // Inclusive pairs; a single character is stored as a range whose two ends are equal.
    std::vector<std::pair<char32_t, char32_t>> ranges;
    // One token sequence per branch, used by Alt alone. Branches can be empty, as in "{,a}", and
    // then match nothing at all.
    std::vector<std::vector<Token>> alts;
};

// Single pass over `text`: `pos` moves only by whole decoded characters and is not rewound, so a
// Parser serves one call of `parse`.
struct Parser {
    std::string_view text;
    bool loose_double_star = false;
    size_t pos = 0;

    Err<GlobError> fail(std::string reason) const { return err(GlobError{std::string(text), std::move(reason)}); }
    bool at_end() const { return pos >= text.size(); }
    // The 0 returned at the end looks the same as a NUL in the pattern, which is why callers test
    // `at_end` separately.
    char32_t peek() const { return at_end() ? 0 : next_cp(text, pos).cp; }
    // Precondition: not at the end. Callers check first, since decoding reads the byte at `pos`.
    char32_t bump() {
        utf8::Decoded d = next_cp(text, pos);
        pos += d.len;
        return d.cp;
    }

    // Called with '[' already consumed; consumes through the closing ']' and appends one Class
    // token. Nothing is appended on failure.
    Result<Unit, GlobError> parse_class(std::vector<Token>& out) {
        Token t;
        t.kind = Token::Kind::Class;
        if (!at_end() && (peek() == '!' || peek() == '^')) {
            t.negated = true;
            bump();
        }
        // A ']' directly after '[', '[!' or '[^' is an ordinary member, so "[]a]" holds ']' and
        // 'a', while "[]" is unclosed.
        bool first = true;
        for (;;) {
            if (at_end()) return fail("unclosed character class; missing ']'");
            char32_t c = bump();
            if (c == ']' && !first) break;
            first = false;
            if (c == '\\') {
                if (at_end()) return fail("dangling '\\'");
                c = bump();
            }
            char32_t hi = c;
            // A '-' between two characters makes a range; first or last it is itself.
            if (!at_end() && peek() == '-' && pos + 1 < text.size() && text[pos + 1] != ']') {
                // Since '-' is one byte, `pos + 1` in the test above is the character after it.
                // "[a-z]" gives (a, z); in "[a-]" the next byte is ']', so 'a' and '-' become two
                // single ranges.
                bump();
                hi = bump();
                if (hi == '\\') {
                    if (at_end()) return fail("dangling '\\'");
                    hi = bump();
                }
                // Equal ends are accepted, so "[a-a]" is just 'a'; "[z-a]" is refused rather than
                // left as a range that could match nothing.
                if (c > hi) return fail("invalid range; '" + utf8::encode(c) + "' > '" + utf8::encode(hi) + "'");
            }
            t.ranges.emplace_back(c, hi);
        }
        out.push_back(std::move(t));
        return Unit{};
    }

    // After the first '*' of a pair. `seq` is the sequence the stars belong to, `in_alt` whether
    // that sequence is one branch of a group (a ',' or '}' then ends the component too).
    Result<Unit, GlobError> parse_double_star(std::vector<Token>& seq, bool in_alt) {
        bump();  // the second '*'
        // A "**/" already read ends in a separator, so "**/**/x" is two whole components: the
        // second "**" may match no component, like the first.
        bool after_rec = !seq.empty() &&
                         (seq.back().kind == Token::Kind::RecPrefix || seq.back().kind == Token::Kind::RecZone);
        bool at_start = seq.empty() || after_rec;
        // After a RecPrefix or RecZone the separator was swallowed by that token, so the last
        // token is no Lit '/' even though the text just read was one.
        bool after_sep = after_rec || (!seq.empty() && seq.back().kind == Token::Kind::Lit && seq.back().cp == '/');
        bool ends = at_end() || (in_alt && (peek() == ',' || peek() == '}'));
        bool before_sep = !at_end() && peek() == '/';
        // "**" must fill a component on both sides: "a**" fails the left test and "**a" the right.
        // In loose mode such a pair becomes one ordinary Star, bound by the separator rule like
        // any other.
        if (!(at_start || after_sep) || !(ends || before_sep)) {
            if (!loose_double_star) return fail("invalid use of **; must be one path component");
            Token star;
            star.kind = Token::Kind::Star;
            seq.push_back(std::move(star));
            return Unit{};
        }
        Token t;
        if (at_start) {
            if (ends) {
                t.kind = Token::Kind::RecAll;
            } else {
                bump();
                t.kind = Token::Kind::RecPrefix;
            }
        } else {
            seq.pop_back();
            if (ends) {
                t.kind = Token::Kind::RecSuffix;
            } else {
                bump();
                t.kind = Token::Kind::RecZone;
            }
        }
        seq.push_back(std::move(t));
        return Unit{};
    }

    Result<std::vector<Token>, GlobError> parse() {
        std::vector<Token> top;
        std::vector<std::vector<Token>> branches;
        bool in_alt = false;
        while (!at_end()) {
            // Looked up afresh for each character, as adding a branch can reallocate `branches`
            // and leave an older reference dangling.
            std::vector<Token>& seq = in_alt ? branches.back() : top;
            char32_t c = bump();
            Token t;
            switch (c) {
                case '\\':
                    if (at_end()) return fail("dangling '\\'");
                    t.cp = bump();
                    seq.push_back(std::move(t));
                    break;
                case '?':
                    t.kind = Token::Kind::Any;
                    seq.push_back(std::move(t));
                    break;
                case '*':
                    if (!at_end() && peek() == '*') {
                        if (auto r = parse_double_star(seq, in_alt); !r) return err(r.error());
                    } else {
                        t.kind = Token::Kind::Star;
                        seq.push_back(std::move(t));
                    }
                    break;
                case '[':
                    if (auto r = parse_class(seq); !r) return err(r.error());
                    break;
                case '{':
                    if (in_alt) return fail("nested alternate groups are not allowed");
                    in_alt = true;
                    branches.clear();
                    // A group starts with one empty branch and each ',' adds another, so an Alt
                    // token has at least one branch, even for "{}".
                    branches.emplace_back();
                    break;
                case '}':
                    if (!in_alt) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
                    in_alt = false;
                    t.kind = Token::Kind::Alt;
                    t.alts = std::move(branches);
                    branches = {};
                    top.push_back(std::move(t));
                    break;
                case ',':
                    if (in_alt) {
                        branches.emplace_back();
                        break;
                    }
                    // Outside a group a comma is a literal character.
                    t.cp = c;
                    seq.push_back(std::move(t));
                    break;
                default:
                    t.cp = c;
                    seq.push_back(std::move(t));
            }
        }
        if (in_alt) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
        return top;
    }
};

// Appends to the Glob it refers to. Jump and split targets are indices into `steps`, so they stay
// valid as the vector grows; targets not yet known are written as 0 and patched later.
struct Emitter {
    Glob& g;

    uint32_t here() const { return uint32_t(g.steps.size()); }
    void push(Step s) { g.steps.push_back(s); }
    void simple(Step::Op op, char32_t cp = 0) {
        Step s;
        s.op = op;
        s.lo = cp;
        push(s);
    }
    // `op` repeated zero or more times.
    void loop(Step::Op op) {
        // Emitted at 10, this is 10: split to 11 or 13, 11: `op`, 12: jump to 10. The exit, 13, is
        // whatever gets emitted next, so something must follow; at the latest that is the Match
        // step.
        uint32_t at = here();
        Step split{Step::Op::Split, false, 0, at + 1, at + 3, 0, 0};
        push(split);
        simple(op);
        Step jump{Step::Op::Jump, false, 0, at, 0, 0, 0};
        push(jump);
    }
    // Any run of components ending in "/", or nothing.
    void optional_components() {
        // Emitted at 0: split to 1 or 5, the AnyAll loop in 1 to 3, and the '/' in 4. Step 5
        // follows directly, so the skipped form consumes neither components nor separator.
        uint32_t at = here();
        push(Step{Step::Op::Split, false, 0, at + 1, 0, 0, 0});
        loop(Step::Op::AnyAll);
        simple(Step::Op::Char, '/');
        g.steps[at].y = here();
    }

    void emit(const std::vector<Token>& seq) {
        for (const Token& t : seq) {
            switch (t.kind) {
                case Token::Kind::Lit: simple(Step::Op::Char, t.cp); break;
                case Token::Kind::Any: simple(Step::Op::Any); break;
                case Token::Kind::Star: loop(Step::Op::Any); break;
                case Token::Kind::RecAll: loop(Step::Op::AnyAll); break;
                case Token::Kind::RecPrefix: optional_components(); break;
                case Token::Kind::RecSuffix:
                    simple(Step::Op::Char, '/');
                    loop(Step::Op::AnyAll);
                    break;
                case Token::Kind::RecZone:
                    simple(Step::Op::Char, '/');
                    optional_components();
                    break;
                case Token::Kind::Class: {
                    Step s;
                    s.op = Step::Op::Class;
                    s.negated = t.negated;
                    // Ranges of the program's classes share one table; the step records its slice,
                    // so `first` must be taken before the insertion.
                    s.first = uint32_t(g.ranges.size());
                    s.count = uint32_t(t.ranges.size());
                    g.ranges.insert(g.ranges.end(), t.ranges.begin(), t.ranges.end());
                    push(s);
                    break;
                }
                case Token::Kind::Alt: emit_alt(t.alts); break;
            }
        }
    }

    // Split to each branch in turn; every branch jumps past the group.
    void emit_alt(const std::vector<std::vector<Token>>& alts) {
        // "{a,b}" emitted at 0 gives 0: split to 1 or 3, 1: 'a', 2: jump, 3: 'b', 4: jump. Both
        // jumps are collected here and patched to 5 once the group's end is known. The last branch
        // needs no split, having no alternative after it.
        std::vector<uint32_t> exits;
        for (size_t i = 0; i < alts.size(); ++i) {
            uint32_t split = 0;
            bool last = i + 1 == alts.size();
            if (!last) {
                split = here();
                push(Step{Step::Op::Split, false, 0, split + 1, 0, 0, 0});
            }
            emit(alts[i]);
            exits.push_back(here());
            push(Step{Step::Op::Jump, false, 0, 0, 0, 0, 0});
            if (!last) g.steps[split].y = here();
        }
        for (uint32_t e : exits) g.steps[e].x = here();
    }
};

// The live steps of a simulation, each at most once, in the order they were reached. A step is
// live when its mark holds the current generation, so starting afresh costs no clearing.
struct LiveSet {
    std::vector<uint32_t> dense;
    // Indexed by step and kept between globs of different sizes; it grows but does not shrink. 0
    // is never a current generation after `reset`, so new entries start as not live.
    std::vector<uint32_t> mark;
    uint32_t generation = 0;
    void reset(size_t n) {
        dense.clear();
        if (mark.size() < n) mark.resize(n, 0);
        if (++generation == 0) {  // wrapped: old marks could read as current
            std::fill(mark.begin(), mark.end(), 0);
            generation = 1;
        }
    }
    // Needs a `reset` with a size above `pc` beforehand. False means the step was already live,
    // which the caller uses to stop.
    bool add(uint32_t pc) {
        if (mark[pc] == generation) return false;
        mark[pc] = generation;
        dense.push_back(pc);
        return true;
    }
};

// Scratch kept per thread: a walk matches every entry against many globs.
struct Scratch {
    LiveSet now, next;
    std::vector<uint32_t> stack;
};

// Adds `pc` and every step reachable from it without reading a character.
void close_over(const Glob& g, LiveSet& set, uint32_t pc, std::vector<uint32_t>& stack) {
    stack.clear();
    stack.push_back(pc);
    while (!stack.empty()) {
        uint32_t p = stack.back();
        stack.pop_back();
        // Ends the walk on cycles: a loop's jump leads back to its split, which is already in the
        // set the second time.
        if (!set.add(p)) continue;
        const Step& s = g.steps[p];
        if (s.op == Step::Op::Jump) {
            stack.push_back(s.x);
        } else if (s.op == Step::Op::Split) {
            // Pushed second-target first, so the first target is popped and explored before it.
            stack.push_back(s.y);
            stack.push_back(s.x);
        }
    }
}

bool step_takes(const Glob& g, const Step& s, char32_t c) {
    // With literal separators a '/' can be consumed by Char or AnyAll alone; even a negated class
    // such as "[!a]" refuses it.
    bool sep = c == '/' && g.options.literal_separator;
    switch (s.op) {
        case Step::Op::Char: return s.lo == c;
        case Step::Op::Any: return !sep;
        case Step::Op::AnyAll: return true;
        case Step::Op::Class: {
            if (sep) return false;
            bool in = false;
            for (uint32_t i = 0; i < s.count && !in; ++i) {
                const auto& r = g.ranges[s.first + i];
                in = r.first <= c && c <= r.second;
            }
            return in != s.negated;
        }
        // Split, Jump and Match consume nothing. Split and Jump were followed when the set was
        // built, and a Match reached before the path ends dies here, so "a" does not match "ab".
        default: return false;
    }
}

}  // namespace

Result<Glob, GlobError> compile(std::string_view text, Options options) {
    Parser parser{text, options.loose_double_star};
    auto tokens = parser.parse();
    if (!tokens) return err(tokens.error());
    Glob g;
    g.text = std::string(text);
    g.options = options;
    Emitter{g}.emit(tokens.value());
    // Must come last: a consuming step continues at its own index plus one, and loops and groups
    // may exit to the index after them. An empty pattern is this step alone and matches just the
    // empty path.
    g.steps.push_back(Step{});  // Match
    return g;
}

bool matches(const Glob& g, std::string_view path) {
    // One lookup of the thread's scratch per call: in a shared object each access of a
    // thread_local is a call.
    thread_local Scratch scratch;
    Scratch& sc = scratch;
    LiveSet* now = &sc.now;
    LiveSet* next = &sc.next;
    now->reset(g.steps.size());
    // Precondition: the glob has at least one step, which `compile` ensures; the steps live before
    // any character is read are those reachable from step 0.
    close_over(g, *now, 0, sc.stack);
    size_t pos = 0;
    while (pos < path.size()) {
        if (now->dense.empty()) return false;
        utf8::Decoded d = next_cp(path, pos);
        pos += d.len;
        next->reset(g.steps.size());
        for (uint32_t pc : now->dense)
            if (step_takes(g, g.steps[pc], d.cp)) close_over(g, *next, pc + 1, sc.stack);
        // Exchanges the two pointers, not the sets, so each set keeps its own marks and
        // generation.
        std::swap(now, next);
    }
    for (uint32_t pc : now->dense)
        if (g.steps[pc].op == Step::Op::Match) return true;
    return false;
}

// For the three string forms `q.glob` carries text and options but no steps, so such a Quick has
// to be matched through the Quick overload of `matches`.
Result<Quick, GlobError> compile_quick(std::string_view text, Options options) {
    // Backslash counts as special because an escape must be parsed before comparing, and a stray
    // '}' so that `compile` can report it. A comma is missing since it is literal outside a group.
    auto plain = [](std::string_view s) { return s.find_first_of("*?[]{}\\") == std::string_view::npos; };
    Quick q;
    q.glob.text = std::string(text);
    q.glob.options = options;
    const bool has_sep = text.find('/') != std::string_view::npos;
    // With separators literal, "*" never crosses a "/": a suffix or prefix test must not either.
    const bool star_free = !options.literal_separator || !has_sep;
    if (plain(text)) {
        q.form = Quick::Form::Exact;
        q.literal = std::string(text);
        return q;
    }
    // "*.cpp" becomes the suffix ".cpp". "**.cpp" does not qualify, as its remainder still holds a
    // star, and a lone "*" is too short; both go to `compile`.
    if (text.size() > 1 && text[0] == '*' && plain(text.substr(1)) && star_free) {
        q.form = Quick::Form::Suffix;
        q.literal = std::string(text.substr(1));
        return q;
    }
    if (text.size() > 1 && text.back() == '*' && plain(text.substr(0, text.size() - 1)) && star_free) {
        q.form = Quick::Form::Prefix;
        q.literal = std::string(text.substr(0, text.size() - 1));
        return q;
    }
    auto g = compile(text, options);
    if (!g) return err(g.error());
    // Replaces the text and options set above along with the steps. `form` is left at its initial
    // value, which therefore has to be Steps for this program to be run.
    q.glob = std::move(g.value());
    return q;
}

bool matches(const Quick& q, std::string_view path) {
    // A star kept within one component cannot match a path holding a "/" (the literal has none).
    auto within = [&] { return !q.glob.options.literal_separator || path.find('/') == std::string_view::npos; };
    switch (q.form) {
        case Quick::Form::Exact: return path == q.literal;
        // With literal separators "*.cpp" accepts "a.cpp" but not "src/a.cpp"; without them it
        // accepts both.
        case Quick::Form::Suffix: return path.ends_with(q.literal) && within();
        case Quick::Form::Prefix: return path.starts_with(q.literal) && within();
        case Quick::Form::Steps: return matches(q.glob, path);
    }
    return false;
}

}  // namespace vesk::glob
