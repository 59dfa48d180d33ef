// Shell-style globs over paths, compiled once into a small program of code-point steps and matched
// by following every live step at once, so a match costs time linear in the path times the glob's
// length whatever the stars: no backtracking and no blow-up on "*a*a*a*b".
//
// Syntax: `?` one character, `*` any run, `**` as a whole path component any run of components,
// `[abc]`, `[a-z]`, `[!x]` or `[^x]` a class, `{a,b}` alternatives (not nested), and `\` taking
// the next character literally.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesk::glob {

struct GlobError {
    std::string glob;    // the glob as written
    std::string reason;  // one of the fixed reasons below
    // "error parsing glob '{glob}': {reason}"
    std::string display() const;
};

struct Options {
    // `*`, `?` and classes never match "/", so only `**` crosses components (the rule for paths).
    bool literal_separator = true;
    // A "**" that is not a whole component reads as "*" instead of failing, as git reads the
    // lines of its ignore files.
    bool loose_double_star = false;
};

// One step of a compiled glob.
struct Step {
    enum class Op : uint8_t {
        Char,   // the code point `lo`
        Any,    // any code point (but "/" when the glob keeps separators literal)
        AnyAll, // any code point, "/" included (the inside of `**`)
        Class,  // a code point in ranges[first, first + count), inverted when `negated`
        Split,  // go on at both `x` and `y`
        Jump,   // go on at `x`
        Match,
    };
    Op op = Op::Match;
    bool negated = false;
    char32_t lo = 0;
    uint32_t x = 0, y = 0;
    uint32_t first = 0, count = 0;
};

struct Glob {
    std::string text;
    Options options;
    std::vector<Step> steps;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // class ranges, inclusive
};

Result<Glob, GlobError> compile(std::string_view text, Options options = {});

// Whether the whole of `path` matches. Invalid UTF-8 bytes each stand for themselves and match
// only `?`, `*`, or the same byte written in the glob.
bool matches(const Glob& glob, std::string_view path);

// A glob kept in the cheapest form that answers it. Most globs met in ignore files and type
// tables are a whole name ("Makefile"), "*" and a suffix ("*.o"), or a prefix and "*" ("core*"):
// those compare bytes and never run the step program.
struct Quick {
    enum class Form : uint8_t { Exact, Suffix, Prefix, Steps };
    Form form = Form::Steps;
    std::string literal;  // the whole name, the suffix or the prefix
    Glob glob;            // Form::Steps only
};

Result<Quick, GlobError> compile_quick(std::string_view text, Options options = {});

// Whether the whole of `path` matches, as `matches` says.
bool matches(const Quick& quick, std::string_view path);

}  // namespace vesk::glob
