// Helpers shared by the engine, scan and lexer tests: parse a pattern that must parse, and read
// back the message of an invariant failure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "lang/ast.h"
#include "lang/parser.h"
#include "nfa/nfa_scan.h"
#include "scan/scan.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace fixtures {

// Parses `text` with the plain parser; a parse error fails the test and yields an empty pattern.
inline vesk::ast::Pattern parsed(const std::string& text) {
    auto r = vesk::parser::parse(text);
    if (!r.is_ok()) {
        ADD_FAILURE() << "parse of " << text << ": " << r.error().display();
        return vesk::ast::Pattern{};
    }
    return std::move(r).value();
}

// The message `f` panics with, or "(no panic)" when it returns normally.
inline std::string panic_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const vesk::Panic& p) {
        return p.message;
    }
    return "(no panic)";
}

// The engines' own spans over a lex of the whole input: the single-pass engine, else the set
// engine. The plain road every faster one must agree with.
inline std::vector<vesk::engine::Span> whole_lex_spans(const vesk::ast::Pattern& p, const std::string& text) {
    const vesk::lexer::TokenList tokens = vesk::lexer::lex(text);
    if (auto spans = vesk::nfa::scan_nfa_over(p, text, tokens)) return *spans;
    return vesk::engine::scan_tokens_from(p, text, tokens, 0);
}

// Spans as "(start,end)..." text, so a failing comparison prints both lists whole.
inline std::string show(const std::vector<vesk::engine::Span>& spans) {
    std::string s;
    for (const vesk::engine::Span& x : spans) s += "(" + std::to_string(x.start) + "," + std::to_string(x.end) + ")";
    return s;
}

}  // namespace fixtures
