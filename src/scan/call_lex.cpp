#include "scan/call_lex.h"

#include "engine/nfa_scan.h"
#include "engine/sig_parts.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine::call_lex {

bool in_parts(std::string_view input) { return input.size() >= parallel_lex::parallel_lex_threshold(); }

std::vector<Span> single_pass_spans(const nfa::Program& program, const ast::Pattern& pattern, std::string_view input) {
    if (in_parts(input)) {
        std::optional<nfa::OwnedStream> stream;
        {
            auto phase = trace::Phase::begin("the single pass: its lex, in parts");
            stream.emplace(nfa::OwnedStream::over(input));
        }
        return nfa::scan_parts(program, pattern, input, stream->view());
    }
    lexer::TokenList tokens;
    std::vector<size_t> significant;
    {
        auto phase = trace::Phase::begin("the single pass: its lex, in parts");
        tokens = lexer::lex(input);
        significant = nfa::Stitched::significant_of(tokens);
    }
    return nfa::scan_stream(program, pattern, input, nfa::Stitched{tokens, significant});
}

std::optional<std::vector<Match>> single_pass_captures(const ast::Pattern& pattern, std::string_view input,
                                                       std::span<const Span> spans) {
    if (in_parts(input)) {
        const nfa::OwnedStream stream = nfa::OwnedStream::over(input);
        return nfa::captures_over_parts(pattern, input, stream.view(), spans);
    }
    const lexer::TokenList tokens = lexer::lex(input);
    return nfa::captures_over(pattern, input, tokens, spans);
}

}  // namespace vesk::engine::call_lex
