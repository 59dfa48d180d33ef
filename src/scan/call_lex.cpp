#include "scan/call_lex.h"

#include "engine/nfa_scan.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::engine::call_lex {

bool in_parts(std::string_view input) { return input.size() >= parallel_lex::parallel_lex_threshold(); }

nfa::Parts CallInput::parts() {
    if (!parts_) {
        owned_.emplace(nfa::OwnedStream::over(bytes_));
        parts_ = owned_->view();
    }
    return *parts_;
}

bool CallInput::slabs() const { return scan_only_ && !lexed() && in_parts(bytes_) && !trace::recording(); }

std::vector<Span> single_pass_spans(const nfa::Program& program, const ast::Pattern& pattern, CallInput& input) {
    if (!input.lexed()) {
        auto phase = trace::Phase::begin("the single pass: its lex, in parts");
        (void)input.parts();
    }
    const nfa::Parts parts = input.parts();
    return nfa::scan_parts(program, pattern, input.bytes(), parts);
}

std::vector<Match> single_pass_captures(const nfa::Program& program, const ast::Pattern& pattern,
                                        CallInput& input, std::span<const Span> spans) {
    const nfa::Parts parts = input.parts();
    return nfa::captures_over_parts(program, pattern, input.bytes(), parts, spans);
}

}  // namespace vesk::engine::call_lex
