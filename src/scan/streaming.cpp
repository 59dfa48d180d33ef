#include "scan/streaming.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "base/env_knob.h"
#include "base/interrupt.h"
#include "base/narrow.h"
#include "base/threads.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_settle.h"
#include "scan/settle_point.h"
#include "scan/scan.h"
#include "scan/shaping.h"
#include "token/blob_runs.h"
#include "token/byte_simd.h"
#include "token/trace.h"
#include "values/civil.h"

namespace vesk::streaming {

namespace {

using engine::Span;
using MemberSpan = std::pair<size_t, Span>;
using token::KindTag;
using token::Token;

uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

// Whether the line feed at o (with a byte after it) starts a line a record may begin at: not a
// blank or indented line, not a quoted text continued after an apostrophe, not a line continued
// by a backslash.
bool boundary_after(std::string_view b, size_t o) {
    const uint8_t next = at(b, o + 1);
    if (next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ') return false;
    if (o == 0) return true;
    if (at(b, o - 1) == '\'') return next != '\'';
    size_t k = o - 1;
    if (at(b, k) == '\r') {
        if (k == 0) return true;
        --k;
    }
    return at(b, k) != '\\';
}

// Whether the buffer's last line may continue on the next line.
bool last_line_may_continue(std::string_view b) {
    const size_t n = b.size();
    if (n < 2 || at(b, n - 1) != '\n') return false;
    const uint8_t before = at(b, n - 2);
    if (before == '\'' || before == '\\') return true;
    return before == '\r' && n >= 3 && at(b, n - 3) == '\\';
}

// Adds the boundaries of the line feeds from `from` on; returns where the next search starts (a
// line feed that ends the buffer is decided once the byte after it arrives).
size_t extend_boundaries(std::string_view b, size_t from, std::vector<uint32_t>& out) {
    const size_t n = b.size();
    size_t p = from;
    while (p < n) {
        const auto hit = byte_simd::find(b.substr(p), "\n");
        if (!hit) return n;
        const size_t o = p + *hit;
        if (o + 1 == n) return o;
        if (boundary_after(b, o)) out.push_back(to_u32(o + 1));
        p = o + 1;
    }
    return p;
}

// A line feed that ends every quoted string open before it: no backslash escapes it.
bool hard_line_feed(std::string_view b, size_t o) {
    if (o == 0) return true;
    uint8_t before = at(b, o - 1);
    if (before == '\r' && o >= 2) before = at(b, o - 2);
    return before != '\\';
}

// Whether a lex may restart after the whitespace run [a, c) (a byte follows it) and yield the
// tokens a lex through it would, whatever bytes come later: no token before the run can reach
// over it (a number and its spaced unit, a date and its time, a signed number, an escaped or
// quoted blank), and no rule reads the run's last byte as text.
bool run_ends_a_lex(std::string_view b, size_t a, size_t c, bool crosses_line) {
    if (a == 0) return false;
    const uint8_t before = at(b, a - 1);
    if (before == '\'' || before == '\\' || at(b, c - 1) == '\f') return false;
    if (crosses_line) return true;
    const uint8_t next = at(b, c);
    if ((next >= '0' && next <= '9') || next == '+' || next == '-') return false;
    return !(c - a == 1 && at(b, a) == ' ' && before >= '0' && before <= '9');
}

// The blob runs of retained[from, to) (to the buffer's end by default), relative to `from`, read
// with the bytes before it in view.
std::vector<spectral::Span> blob_runs_from(const StreamScanner& s, size_t from, size_t to = SIZE_MAX) {
    const std::string_view text = s.bytes;
    const size_t lo = s.lead + from;
    const size_t hi = to == SIZE_MAX ? text.size() : s.lead + to;
    if (hi - lo < spectral::BLOB_MIN_SPAN) return {};
    const auto spans = spectral::long_spans(text, lo, hi, spectral::BLOB_MIN_SPAN);
    std::vector<spectral::Span> runs =
        spectral::runs_over_spans(text, spans, spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN);
    for (spectral::Span& r : runs) {
        r.first = std::max(r.first, lo) - lo;
        r.second -= lo;
    }
    return runs;
}

bool may_hold_whitespace(const custom::TokenShape& shape) {
    auto never = [](const std::array<uint64_t, 4>& set, uint8_t b) { return (set[b >> 6] >> (b & 63)) & 1; };
    for (uint8_t b : {uint8_t{'\t'}, uint8_t{'\n'}, uint8_t{'\f'}, uint8_t{'\r'}, uint8_t{' '}})
        if (!never(shape.never_first, b) || !never(shape.never_inside, b)) return true;
    return false;
}

// How far one kind pattern reads around a token it decides, in its own tokens, and the most
// tokens a match of it joins; none when either is unbounded or it reads more than its tokens.
std::optional<std::pair<KindReach, size_t>> reach_of(const ast::Pattern& p) {
    constexpr size_t widest = size_t{1} << 16;
    const std::optional<size_t> most = p.max_tokens();
    if (!most || *most > widest || p.contains_guard() || p.contains_field() || p.has_spectral() ||
        p.context_uses().any())
        return std::nullopt;
    KindReach r{*most, 0};
    const bool unbounded = p.any_node([&](const ast::Pattern& n) {
        if (n.is<ast::Pattern::Anchor>()) return true;
        const auto* a = n.as<ast::Pattern::Assert>();
        if (!a) return false;
        const std::optional<size_t> sub = a->sub->max_tokens();
        if (!sub || *sub > widest) return true;
        if (std::holds_alternative<ast::Look::Ahead>(a->look.look)) {
            r.ahead += *sub;
        } else if (std::holds_alternative<ast::Look::Behind>(a->look.look)) {
            r.behind += *sub;
        } else if (const auto* w = std::get_if<ast::Look::Within>(&a->look.look)) {
            if (w->window > widest) return true;
            r.ahead += w->window + *sub;
            r.behind += w->window + *sub;
        } else {
            return true;
        }
        return r.ahead > widest || r.behind > widest;
    });
    if (unbounded) return std::nullopt;
    return std::make_pair(r, *most);
}

// Significant tokens past the token it stands before that a pattern's line anchors and forward
// windows read: `$` asks whether the token after it ends its line, `^` whether it starts one, and
// a window counts what its sub-pattern finds among the tokens ahead. Until that many tokens after
// a match are known, the end of the buffer would answer as the end of the input does.
size_t reads_ahead_of(const ast::Pattern& p) {
    size_t window = 0;
    p.widest_forward_window(window);
    const bool line = p.any_node([](const ast::Pattern& n) {
        const auto* a = n.as<ast::Pattern::Anchor>();
        return a && (a->kind.is<ast::AnchorKind::LineStart>() || a->kind.is<ast::AnchorKind::LineEnd>());
    });
    constexpr size_t widest = size_t{1} << 20;
    return std::min(window, widest) + (window ? 1 : 0) + (line ? 1 : 0);
}

}  // namespace

std::optional<KindReach> kind_reach_of(const custom::ShapeSet& shapes) {
    for (const custom::TokenShape& shape : shapes.shapes)
        if (may_hold_whitespace(shape)) return std::nullopt;
    if (shapes.kinds.empty()) return KindReach{};
    // The library's kinds are fused in one scan, then each own kind in order over the tokens fused
    // so far, so a token a later scan reads may join as many first tokens as the earlier scans join.
    std::vector<std::pair<KindReach, size_t>> scans;
    std::optional<std::pair<KindReach, size_t>> library;
    for (const custom::PatternKind& kind : shapes.kinds) {
        const auto reach = reach_of(*kind.pattern);
        if (!reach) return std::nullopt;
        if (kind.id < custom::kMaxFileShapes) {
            scans.push_back(*reach);
        } else if (!library) {
            library = reach;
        } else {
            library->first.ahead = std::max(library->first.ahead, reach->first.ahead);
            library->first.behind = std::max(library->first.behind, reach->first.behind);
            library->second = std::max(library->second, reach->second);
        }
    }
    if (library) scans.insert(scans.begin(), *library);
    constexpr size_t widest = size_t{1} << 20;
    KindReach total;
    size_t width = 1;
    for (const auto& [reach, most] : scans) {
        // Two tokens more ahead: the one a match stops before and the one after it.
        total.ahead += (reach.ahead + 2) * width;
        if (reach.behind) total.behind += (reach.behind + 1) * width;
        width *= std::max<size_t>(most, 1);
        if (width > widest || total.ahead > widest || total.behind > widest) return std::nullopt;
    }
    // Counted in significant tokens, with the whitespace between them that a kind may read.
    return KindReach{2 * total.ahead + 2, total.behind ? 2 * total.behind + 2 : 0};
}

namespace {

// The lexing set when the pattern's shapes change a lex; none for a plain lex.
std::optional<custom::ShapeSet> lexing_set(const compiled::CompiledPattern& p) {
    static const custom::ShapeSet none;
    custom::ShapeSet set = engine::shaping::working_set(p.tree, p.lexes_under_declared ? p.declared : none);
    if (!engine::shaping::changes_the_lex(set)) return std::nullopt;
    return set;
}

// Brackets pair across the restart as the lexer pairs them: a close takes a same-type open on
// top of the stack; a mismatched close leaves the stack alone.
void join_brackets(StreamScanner& s, const lexer::LooseBrackets& loose) {
    std::vector<size_t>& stack = s.open_brackets;
    const size_t old_size = stack.size();
    std::vector<size_t> paired_old;  // kept opens the new tokens closed, top first
    size_t o = 0, c = 0;
    while (o < loose.opens.size() || c < loose.closes.size()) {
        if (c >= loose.closes.size() || (o < loose.opens.size() && loose.opens[o] < loose.closes[c])) {
            stack.push_back(loose.opens[o++]);
            continue;
        }
        const size_t idx = loose.closes[c++];
        Token& close = s.tokens[idx];
        if (close.kind.tag != KindTag::Close || stack.empty()) continue;
        Token& open = s.tokens[stack.back()];
        if (open.kind.tag != KindTag::Open || open.kind.bracket() != close.kind.bracket()) continue;
        open.mate_plus_one = token::mate_value(idx);
        close.mate_plus_one = token::mate_value(stack.back());
        if (stack.size() <= old_size) paired_old.push_back(stack.back());
        stack.pop_back();
    }
    // Back to the kept opens alone; `settle_cut` moves them on.
    stack.resize(old_size - paired_old.size());
    stack.insert(stack.end(), paired_old.rbegin(), paired_old.rend());
}

// The first quote byte in [from, to), or `to`.
size_t first_quote(std::string_view b, size_t from, size_t to) {
    const void* dq = std::memchr(b.data() + from, '"', to - from);
    if (dq) to = static_cast<size_t>(static_cast<const char*>(dq) - b.data());
    const void* sq = std::memchr(b.data() + from, '\'', to - from);
    if (sq) to = static_cast<size_t>(static_cast<const char*>(sq) - b.data());
    return to;
}

// The significant tokens among tokens [from, to).
size_t significant_between(const lexer::TokenList& tokens, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += tokens[i].kind.tag != KindTag::Whitespace;
    return n;
}

// Moves the kept tokens on to the last place in the new ones where a lex may restart: after a
// whitespace run no token can reach over, on a line where no quote opened before it (a string
// not yet closed may still swallow what follows on its line). Walks back from the end, so a push
// reads only its last line's tokens. Under pattern kinds the place stays far enough before the
// last restart place that no kind fused before it could still change.
void settle_cut(StreamScanner& s) {
    const std::string_view b = s.retained();
    const size_t old_kept = s.kept_tokens;
    const size_t size = s.tokens.size();
    if (size < old_kept + 2) return;
    auto line_feeds = [&](const Token& t, bool& hard) {
        bool any = false;
        for (size_t k = t.start; k < t.end; ++k) {
            if (at(b, k) != '\n') continue;
            any = true;
            hard = hard || hard_line_feed(b, k);
        }
        return any;
    };
    // Quotes count from the last line feed that ends every string, or from the last cut.
    size_t quotes_from = s.lexed_to;
    size_t last_line = old_kept;  // the token after that line feed
    size_t cut = old_kept;
    for (size_t i = size - 1; i-- > old_kept;) {  // the last token has nothing after it
        const Token& t = s.tokens[i];
        if (t.kind.tag != KindTag::Whitespace) continue;
        bool hard = false;
        if (!line_feeds(t, hard) || !hard) continue;
        if (last_line == old_kept) {
            last_line = i + 1;
            quotes_from = t.end;
        }
        if (run_ends_a_lex(b, t.start, t.end, true)) {
            cut = i + 1;
            break;
        }
    }
    const size_t quote = first_quote(b, quotes_from, b.size());
    // Whether a lex may restart after token i: a run ending a line, or one on the last line
    // before its first quote.
    auto restart_after = [&](size_t i) {
        const Token& t = s.tokens[i];
        if (t.kind.tag != KindTag::Whitespace) return false;
        bool hard = false;
        const bool crosses = line_feeds(t, hard);
        if (i + 1 < last_line || (i + 1 == last_line && last_line != old_kept))
            return crosses && hard && run_ends_a_lex(b, t.start, t.end, true);
        return t.end <= quote && run_ends_a_lex(b, t.start, t.end, crosses);
    };
    for (size_t i = size - 1; i-- > std::max(old_kept, last_line);) {
        if (restart_after(i)) {
            cut = std::max(cut, i + 1);
            break;
        }
    }
    if (s.kind_reach && cut > old_kept) {
        // Kinds fused before the cut are settled once the tokens they may read are.
        const size_t last = cut;
        size_t ahead = 0;
        cut = old_kept;
        for (size_t i = last; i > old_kept; --i) {
            if (ahead >= s.kind_reach->ahead && restart_after(i - 1)) {
                cut = i;
                break;
            }
            ahead += s.tokens[i - 1].kind.tag != KindTag::Whitespace;
        }
    }
    if (cut == old_kept) return;
    // Kept opens closed before the cut leave the stack, top first; new opens still open join it.
    std::vector<size_t>& stack = s.open_brackets;
    while (!stack.empty()) {
        const auto mate = s.tokens[stack.back()].mate();
        if (!mate || *mate >= cut) break;
        stack.pop_back();
    }
    for (size_t i = old_kept; i < cut; ++i) {
        const Token& t = s.tokens[i];
        if (t.kind.tag != KindTag::Open) continue;
        const auto mate = t.mate();
        if (!mate || *mate >= cut) stack.push_back(i);
    }
    s.kept_tokens = cut;
    s.lexed_to = s.tokens[cut - 1].end;
    if (!s.kind_reach || s.kind_reach->behind == 0) {
        s.relex_from = s.lexed_to;
        s.relex_token = cut;
        return;
    }
    // The next lex starts at the latest restart place with enough tokens between it and the cut
    // for the kinds after the cut to look back over what a whole-input lex shows them.
    for (size_t i = old_kept; i + 1 < cut; ++i)
        if (restart_after(i)) s.restarts.push_back(i + 1);
    const size_t behind = 2 * s.kind_reach->behind;
    size_t seen = 0, to = cut;
    for (size_t k = s.restarts.size(); k-- > 0;) {
        const size_t r = s.restarts[k];
        if (r < s.relex_token) break;
        seen += significant_between(s.tokens, r, to);
        to = r;
        if (seen >= behind) {
            s.relex_token = r;
            s.relex_from = s.tokens[r].start;
            s.restarts.erase(s.restarts.begin(), s.restarts.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    s.restarts.push_back(cut);
}

// What the new tokens from `from` on leave open or cannot close, as the lexer's own stack would
// leave them.
lexer::LooseBrackets loose_from(const lexer::TokenList& tokens, size_t from) {
    lexer::LooseBrackets loose;
    for (size_t i = from; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind.tag == KindTag::Open) {
            loose.opens.push_back(i);
        } else if (t.kind.tag == KindTag::Close) {
            if (loose.opens.empty()) {
                loose.closes.push_back(i);
            } else if (tokens[loose.opens.back()].kind.bracket() == t.kind.bracket()) {
                loose.opens.pop_back();
            }
        }
    }
    return loose;
}

// Forgets every kept token: the next lex is of the whole buffer.
void forget_tokens(StreamScanner& s) {
    s.tokens.clear();
    s.open_brackets.clear();
    s.restarts.clear();
    s.kept_tokens = 0;
    s.lexed_to = 0;
    s.relex_from = 0;
    s.relex_token = 0;
}

// Whether every push lexes the whole buffer again (shapes that let no lex restart).
bool relexes_whole(const StreamScanner& s) { return s.lex_shapes && !s.kind_reach; }

// Lexes under shapes from the restart place `relex_from` and appends what follows the kept
// tokens. The new lex must show the kept tokens the kinds after them look back over as they are;
// when it does not (the buffer's front was dropped under them), the whole buffer is lexed again.
void lex_shaped_from_restart(StreamScanner& s, const custom::ShapeSet& shapes) {
    const std::string_view b = s.retained();
    const size_t from = s.relex_from;
    const std::string_view piece = b.substr(from);
    lexer::TokenList part = engine::shaping::lex_under(piece, blob_runs_from(s, from), shapes, piece.size() / 2);
    s.work.bytes_lexed += piece.size();
    const uint32_t base = to_u32(from);
    auto at_or_after = [&](size_t offset) {
        return static_cast<size_t>(std::partition_point(part.begin(), part.end(),
                                                        [&](const Token& t) { return t.start + base < offset; }) -
                                   part.begin());
    };
    const size_t next = at_or_after(s.lexed_to);
    bool agrees = next == part.size() ? s.lexed_to == b.size() : part[next].start + base == s.lexed_to;
    if (agrees && from < s.lexed_to) {
        // The kept tokens within the reach behind the cut, against the new lex's.
        size_t check = s.kept_tokens, seen = 0;
        while (check > s.relex_token && seen < s.kind_reach->behind)
            seen += s.tokens[--check].kind.tag != KindTag::Whitespace;
        size_t j = at_or_after(s.tokens[check].start);
        for (size_t i = check; agrees && i < s.kept_tokens; ++i, ++j)
            agrees = j < next && part[j].kind == s.tokens[i].kind && part[j].start + base == s.tokens[i].start &&
                     part[j].end + base == s.tokens[i].end;
    }
    if (!agrees) {
        forget_tokens(s);
        s.tokens = engine::shaping::lex_under(b, blob_runs_from(s, 0), shapes, b.size() / 2);
        s.work.bytes_lexed += b.size();
        settle_cut(s);
        return;
    }
    const uint32_t shift = to_u32(s.kept_tokens);
    for (size_t j = next; j < part.size(); ++j) {
        const Token& t = part[j];
        const auto mate = t.mate();
        // A partner before the cut is joined again with the kept opens.
        const uint32_t mate_plus_one = mate && *mate >= next ? to_u32(*mate - next) + shift + 1 : 0;
        s.tokens.push_back(Token{t.kind, t.start + base, t.end + base, mate_plus_one});
    }
    join_brackets(s, loose_from(s.tokens, s.kept_tokens));
    settle_cut(s);
}

// Appends the tokens of retained[from, end) from the pieces lexed ahead, when they hold that
// stretch: a piece's token begins at `from` and a piece ends where the buffer does. The pieces
// were cut where no token, string or blob run straddles, so their tokens are those of a lex from
// `from`; partners are paired over the new tokens alone, as that lex pairs them, and what they
// leave open or cannot close goes to `loose`.
bool take_lexed_ahead(StreamScanner& s, size_t from, lexer::LooseBrackets& loose) {
    if (!s.lexed_ahead) return false;
    const std::deque<parallel_lex::LexedPiece>& pieces = *s.lexed_ahead;
    const uint64_t first = s.stream_offset + from;
    const uint64_t last = s.stream_offset + s.retained().size();
    if (first >= last) return false;
    const auto lead = std::partition_point(pieces.begin(), pieces.end(),
                                           [&](const parallel_lex::LexedPiece& p) { return p.end <= first; });
    const auto tail = std::partition_point(pieces.begin(), pieces.end(),
                                           [&](const parallel_lex::LexedPiece& p) { return p.end < last; });
    if (lead == pieces.end() || lead->start > first || tail == pieces.end() || tail->end != last) return false;
    const lexer::TokenList& opening = lead->tokens;
    const auto at = std::partition_point(opening.begin(), opening.end(),
                                         [&](const Token& t) { return lead->start + t.start < first; });
    if (at == opening.end() || lead->start + at->start != first) return false;
    trace::counted(LEXED_AHEAD_TAKEN, last - first);
    size_t count = static_cast<size_t>(opening.end() - at);
    for (auto p = lead + 1; p <= tail; ++p) count += p->tokens.size();
    const size_t need = s.tokens.size() + count;
    if (need > s.tokens.capacity()) s.tokens.reserve(std::max(need, 2 * s.tokens.capacity()));
    for (auto p = lead; p <= tail; ++p) {
        const uint64_t shift = p->start - s.stream_offset;
        for (auto t = p == lead ? at : p->tokens.begin(); t != p->tokens.end(); ++t) {
            const size_t idx = s.tokens.size();
            s.tokens.push_back(Token{t->kind, to_u32(t->start + shift), to_u32(t->end + shift), 0});
            if (t->kind.tag == KindTag::Open) {
                loose.opens.push_back(idx);
            } else if (t->kind.tag == KindTag::Close) {
                // The lexer's rule: a close takes the open on top when it is of its type, and
                // one with nothing open is loose.
                if (loose.opens.empty()) {
                    loose.closes.push_back(idx);
                } else if (s.tokens[loose.opens.back()].kind.bracket() == t->kind.bracket()) {
                    s.tokens[loose.opens.back()].mate_plus_one = token::mate_value(idx);
                    s.tokens[idx].mate_plus_one = token::mate_value(loose.opens.back());
                    loose.opens.pop_back();
                }
            }
        }
    }
    return true;
}

}  // namespace

// Only the bytes from the last restart place are lexed again, so one long record pushed in small
// pieces costs linear time.
void lex_retained(StreamScanner& s) {
    if (s.tokens_current) return;
    const std::optional<custom::ShapeSet>& shapes = s.lex_shapes;
    auto phase = trace::Phase::begin("streaming: lexing the retained buffer");
    const std::string_view b = s.retained();
    s.tokens_current = true;
    if (relexes_whole(s)) {
        // A token shape may hold whitespace, or a kind reach without bound: the whole buffer again.
        const std::vector<spectral::Span> runs = blob_runs_from(s, 0);
        s.tokens = engine::shaping::lex_under(b, runs, *shapes, b.size() / 2);
        s.work.bytes_lexed += b.size();
        return;
    }
    // The kept opens that the last lex's later tokens closed are open again.
    for (auto it = s.open_brackets.rbegin(); it != s.open_brackets.rend(); ++it) {
        Token& open = s.tokens[*it];
        if (open.mate_plus_one == 0) break;
        open.mate_plus_one = 0;
    }
    s.tokens.resize(s.kept_tokens);
    if (shapes) {
        lex_shaped_from_restart(s, *shapes);
        return;
    }
    const size_t from = s.lexed_to;
    const std::string_view piece = b.substr(from);
    lexer::LooseBrackets loose;
    if (take_lexed_ahead(s, from, loose)) {
        s.work.bytes_lexed += piece.size();
        join_brackets(s, loose);
        settle_cut(s);
        return;
    }
    const std::vector<spectral::Span> runs = blob_runs_from(s, from);
    const uint32_t base = to_u32(from);
    parallel_lex::Cutting cutting = s.cutting;
    cutting.workers = std::min(cutting.workers, threads::pool_width());
    if (cutting.workers > 1 && piece.size() >= cutting.threshold) {
        // A large push is lexed in pieces on the scheduler, as a whole-input scan lexes.
        parallel_lex::TokenWorkspace ws = parallel_lex::take_held_tokens();
        parallel_lex::lex_parallel_into(piece, runs, ws, cutting);
        if (s.kept_tokens == 0 && base == 0) {
            // The lex is the buffer's as it stands: taken over whole, with no copy of a large array
            // (the old array goes back to the workspace for the next lex).
            std::swap(s.tokens, ws.tokens);
        } else {
            const uint32_t shift = to_u32(s.kept_tokens);
            const size_t need = s.kept_tokens + ws.tokens.size();
            if (need > s.tokens.capacity()) s.tokens.reserve(std::max(need, 2 * s.tokens.capacity()));
            for (const Token& t : ws.tokens)
                s.tokens.push_back(
                    Token{t.kind, t.start + base, t.end + base, t.mate_plus_one ? t.mate_plus_one + shift : 0});
        }
        parallel_lex::put_held_tokens(std::move(ws));
        loose = loose_from(s.tokens, s.kept_tokens);
    } else {
        lexer::lex_inner(piece, runs, lexer::ShapeView{}, s.tokens, loose);
        for (size_t i = s.kept_tokens; i < s.tokens.size(); ++i) {
            s.tokens[i].start += base;
            s.tokens[i].end += base;
        }
    }
    s.work.bytes_lexed += piece.size();
    join_brackets(s, loose);
    settle_cut(s);
}

namespace {

// Removes the first w bytes of the retained buffer, keeping the bytes before it in view.
void drop_front(StreamScanner& s, size_t w) {
    if (w == 0) return;
    auto phase = trace::Phase::begin("streaming: dropping the settled bytes");
    // The walk's positions count tokens from the buffer's start.
    for (StreamMember& m : s.members) m.walk.reset();
    // Tokens: those of the dropped bytes go, the rest move down; partners among the dropped
    // bytes are forgotten, as a lex starting at the new first byte never saw them.
    const auto first_kept = std::partition_point(s.tokens.begin(), s.tokens.begin() + s.kept_tokens,
                                                 [&](const Token& t) { return t.start < w; });
    const size_t d = static_cast<size_t>(first_kept - s.tokens.begin());
    // A token fused by a kind may reach over the place: a lex from the new first byte splits it.
    if (w >= s.lexed_to || (d > 0 && s.tokens[d - 1].end > w)) {
        forget_tokens(s);
        s.tokens_current = false;
    } else {
        s.tokens.erase(s.tokens.begin(), first_kept);
        const uint32_t shift = to_u32(w);
        for (Token& t : s.tokens) {
            t.start -= shift;
            t.end -= shift;
            if (t.mate_plus_one != 0) t.mate_plus_one = t.mate_plus_one - 1 < d ? 0 : t.mate_plus_one - to_u32(d);
        }
        auto& stack = s.open_brackets;
        stack.erase(stack.begin(), std::partition_point(stack.begin(), stack.end(), [&](size_t i) { return i < d; }));
        for (size_t& i : stack) i -= d;
        s.kept_tokens -= d;
        s.lexed_to -= w;
        // The restart places dropped with the bytes go; a lex from the new first byte checks
        // itself against the kept tokens it reaches.
        auto& restarts = s.restarts;
        restarts.erase(restarts.begin(), std::lower_bound(restarts.begin(), restarts.end(), d));
        for (size_t& i : restarts) i -= d;
        if (s.relex_from < w) {
            s.relex_from = 0;
            s.relex_token = 0;
        } else {
            s.relex_from -= w;
            s.relex_token -= d;
        }
    }
    auto& bounds = s.boundaries;
    bounds.erase(bounds.begin(), std::upper_bound(bounds.begin(), bounds.end(), w));
    for (uint32_t& x : bounds) x -= to_u32(w);
    s.boundaries_from = s.boundaries_from > w ? s.boundaries_from - w : 0;
    s.lead += w;
    s.stream_offset += w;
}

size_t relative_handed_end(const StreamScanner& s) {
    return s.handed_end > s.stream_offset ? static_cast<size_t>(s.handed_end - s.stream_offset) : 0;
}

// The retained bytes of the last stream that finished on this thread, emptied with their room
// kept: a stream that holds one long line grows its buffer to the whole stream, and on a fresh
// allocation each page faulted in costs more than the bytes copied into it, so the next stream
// that outgrows its buffer moves into this one instead. At most SPARE_MOST bytes of room are kept.
thread_local std::string SPARE_BYTES;
constexpr size_t SPARE_MOST = size_t{16} << 20;

// Appends the chunk. The settled bytes before the retained buffer (but HISTORY of them) go only
// when the append would otherwise grow the string and they are at least as many as the buffer
// holds: the bytes moved down are then no more than those let go, each of which came in once.
// Bytes from HISTORY before `keep_from` (the absolute start of the buffer as the push began) on
// stay while the push runs, so that it can be undone.
void take_in(StreamScanner& s, std::string_view chunk, uint64_t keep_from) {
    auto phase = trace::Phase::begin("streaming: taking the chunk in");
    std::string& b = s.bytes;
    const size_t floor = std::min(s.lead, static_cast<size_t>(keep_from - (s.stream_offset - s.lead)));
    const size_t dead = floor > StreamScanner::HISTORY ? floor - StreamScanner::HISTORY : 0;
    if (b.size() + chunk.size() > b.capacity() && dead >= b.size() - s.lead) {
        trace::counted("streaming: bytes the drain moves", b.size() - dead);
        b.erase(0, dead);
        s.lead -= dead;
    }
    if (b.size() + chunk.size() > b.capacity() && SPARE_BYTES.capacity() >= b.size() + chunk.size()) {
        SPARE_BYTES.assign(b);
        b.swap(SPARE_BYTES);
        SPARE_BYTES.clear();
    }
    b.append(chunk);
    if (!chunk.empty()) s.tokens_current = false;
}

// The start of the last line that a clean line end (one no token or string crosses) begins in
// b[from, to), or none.
std::optional<size_t> last_clean_line_end(std::string_view b, size_t from, size_t to) {
    for (size_t end = to; end > from;) {
        const void* hit = memrchr(b.data() + from, '\n', end - from);
        if (!hit) return std::nullopt;
        const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - b.data());
        if (prefilter::line_feed_ends_everything(b, nl)) return nl + 1;
        end = nl;
    }
    return std::nullopt;
}

// How far back from a piece's cut the settle point first lexes to find the tokens a match may
// still read: a few lines of a log, where a push may be a few kilobytes.
constexpr size_t SETTLE_STRETCH = 64;

// Settles a piece of the retained buffer: the pattern's own whole-input road scans it up to the
// last safe line start that the bytes known so far decide, and the matches before the piece's
// settle point are handed over and their bytes let go, as lazy batches settle theirs.
std::vector<StreamMatch> push_by_pieces(StreamScanner& s) {
    std::vector<StreamMatch> out;
    const std::string_view all = s.bytes;
    const size_t from = s.lead;
    const size_t n = all.size();
    if (n - from < std::max<size_t>(s.settle_again_at, 1)) return out;
    s.settle_again_at = 2 * (n - from);
    // Strings that open before a clean line end close by it, so the strings that may cover a line
    // start before it are read from the bytes up to it; the settle point reads a little past the
    // line start it answers, which the cut leaves room for.
    const std::optional<size_t> clean = last_clean_line_end(all, from, all.size());
    if (!clean || n - from <= compiled::SETTLE_READS_PAST) return out;
    std::vector<parallel_lex::QuotedSpan> strings;
    {
        auto phase = trace::Phase::begin("streaming: reading the strings of the piece");
        strings = parallel_lex::quote_reach_opening_in(all.substr(0, *clean), from, *clean);
    }
    const prefilter::Quoted quoted(strings);
    // The clean line end itself may be the cut unless a string may open right there.
    const bool quote_at_clean = *clean < n && (all[*clean] == '"' || all[*clean] == '\'');
    const size_t latest = std::min(quote_at_clean ? *clean - 1 : *clean, n - compiled::SETTLE_READS_PAST);
    const std::optional<size_t> cut = prefilter::cut_back(all, &quoted, latest, from);
    if (!cut) return out;
    const compiled::CompiledPattern& p = *s.source.pattern;
    const std::string_view piece = all.substr(from, *cut - from);
    s.work.bytes_scanned += piece.size();
    compiled::AllMatches found;
    {
        const nfa::PreferSerialSweep serial;
        found = compiled::AllMatches::of_spans(compiled::spans(p, piece));
    }
    std::optional<size_t> settled;
    {
        auto phase = trace::Phase::begin("streaming: settling the piece");
        settled = compiled::settle_point(all, quoted, from, *cut, *p.piece_reach, found, SETTLE_STRETCH);
    }
    interrupt::poll();
    if (!settled) return out;
    for (const Span& span : found.spans) {
        if (span.start >= *settled - from) break;
        // The prompt pass handed over the matches before where it stands.
        if (s.stream_offset + span.start < s.handed_end) continue;
        out.push_back(StreamMatch{0, s.stream_offset + span.start, s.stream_offset + span.end});
    }
    s.stream_offset += *settled - from;
    s.handed_end = std::max(s.handed_end, s.stream_offset);
    s.lead = *settled;
    s.settle_again_at = 2 * (n - *settled);
    return out;
}

// The start of the m-th significant token counted back from the end of retained[0, to) (`to` a
// line start): a match starting at or before it is followed by m tokens that end by `to`. None
// when fewer tokens come before `to`. The lex starts at a clean line end, after which no string
// or token of the bytes before runs on, so its tokens are those of a lex of the whole prefix: a
// lex from a match's start with its window's end cut anywhere would split a quoted string that
// runs on past the cut into many tokens. It starts a little before `to`, then four times further
// back while that holds too few tokens.
std::optional<size_t> start_of_mth_from(StreamScanner& s, size_t to, size_t m) {
    const std::string_view b = s.retained();
    for (size_t stretch = 256;; stretch *= 4) {
        const size_t from = to > stretch ? last_clean_line_end(b, 0, to - stretch).value_or(0) : 0;
        const std::string_view piece = b.substr(from, to - from);
        lexer::TokenList tokens =
            lexer::lex_with_shapes(piece, blob_runs_from(s, from, to), lexer::ShapeView{}, piece.size() / 2);
        s.work.bytes_lexed += piece.size();
        if (const std::optional<size_t> kth = prefilter::start_of_kth_from_end(tokens, m)) return from + *kth;
        if (from == 0) return std::nullopt;
    }
}

// The end of the last line feed of the retained buffer that ends a record, the buffer's own last
// byte decided later; 0 when none. While the buffer's front stays put only the bytes the last
// search did not decide are read: one long line pushed in pieces is searched once, not once a push.
size_t last_record_boundary(StreamScanner& s) {
    const std::string_view b = s.retained();
    const size_t n = b.size();
    if (s.boundary_search_at != s.stream_offset || s.boundary_searched > n) {
        s.boundary_search_at = s.stream_offset;
        s.boundary_searched = 0;
        s.last_boundary = 0;
    }
    // A line feed before the last decided byte was decided by the last search; the one just
    // before it waited for the byte after it.
    const size_t floor = s.boundary_searched > 0 ? s.boundary_searched - 1 : 0;
    for (size_t end = n - 1; end > floor;) {
        const void* hit = memrchr(b.data() + floor, '\n', end - floor);
        if (!hit) break;
        const size_t o = static_cast<size_t>(static_cast<const char*>(hit) - b.data());
        if (boundary_after(b, o)) {
            s.last_boundary = o + 1;
            break;
        }
        end = o;
    }
    s.boundary_searched = std::max(s.boundary_searched, n);
    return s.last_boundary;
}

// The longest stretch the prompt pass scans again at a push that brings fewer than a quarter of
// its bytes.
constexpr size_t PROMPT_STRETCH = 4096;

// The matches the record-boundary rule would hand over now, found ahead of the piece settle: a
// match that ends by the last record boundary (or the buffer's end, when it ends a line and the
// pattern reads no whitespace) with `token_bound` significant tokens from its start to there is
// one no later byte changes. The retained bytes from the settle point to that boundary scan as
// the whole input does (the pattern reads nothing past its lines), so the whole-input road finds
// them; the piece settle that later covers them skips what was handed over.
// Returns false, handing over nothing, when the stretch it would scan again is long and the push
// brought few bytes: a record the piece settle cannot cut (indented lines, none a safe start).
bool hand_over_promptly(StreamScanner& s, size_t pushed, std::vector<StreamMatch>& out) {
    const std::string_view b = s.retained();
    const size_t n = b.size();
    // Without a bound on a match's tokens the piece settle alone decides.
    if (n == 0 || s.token_bound == 0) return true;
    size_t prefix_end = 0;
    if (s.no_whitespace_read && b.back() == '\n' && !last_line_may_continue(b)) {
        prefix_end = n;
    } else {
        prefix_end = last_record_boundary(s);
        if (prefix_end == 0) return true;
    }
    if (s.prompt_prefix_end == s.stream_offset + prefix_end) return true;
    const size_t handed = relative_handed_end(s);
    if (handed >= prefix_end) return true;
    if (prefix_end > PROMPT_STRETCH && prefix_end > 4 * pushed) return false;
    s.prompt_prefix_end = s.stream_offset + prefix_end;
    auto phase = trace::Phase::begin("streaming: handing over the settled lines' matches");
    s.work.bytes_scanned += prefix_end;
    // Read once, at the first match that asks.
    std::optional<std::optional<size_t>> latest_start;
    for (const Span& span : compiled::spans(*s.source.pattern, b.substr(0, prefix_end))) {
        if (span.start < handed) continue;
        if (span.end > prefix_end) break;
        if (!latest_start) latest_start = start_of_mth_from(s, prefix_end, s.token_bound);
        if (!*latest_start || span.start > **latest_start) break;
        out.push_back(StreamMatch{0, s.stream_offset + span.start, s.stream_offset + span.end});
        s.handed_end = s.stream_offset + span.end;
    }
    interrupt::poll();
    return true;
}

// Leaves settled pieces for the record-boundary mode, which lexes as bytes come and resumes its
// scans past what it knows: the retained buffer starts at a settle point, so a lex of it from
// there is the whole input's, and what was handed over stays handed.
void leave_pieces(StreamScanner& s) {
    StreamScanner records = StreamScanner::over(s.source, false);
    records.clock = s.clock;
    records.bytes = std::move(s.bytes);
    records.lead = s.lead;
    records.stream_offset = s.stream_offset;
    records.handed_end = s.handed_end;
    records.members.front().handed_end = s.handed_end;
    records.work = s.work;
    s = std::move(records);
}

// Where member m's scans of the retained buffer resume: the end of its last match handed over,
// relative to the buffer (0 when that lies in the bytes dropped).
size_t member_resume(const StreamScanner& s, const StreamMember& m) {
    return m.handed_end > s.stream_offset ? static_cast<size_t>(m.handed_end - s.stream_offset) : 0;
}

// Every match of the retained buffer that each member finds from where it resumes, over its
// current lex; a set's by start, end and member.
std::vector<MemberSpan> scan_retained_over(StreamScanner& s) {
    auto phase = trace::Phase::begin("streaming: scanning the retained buffer");
    const std::string_view b = s.retained();
    size_t least = b.size();
    for (const StreamMember& m : s.members) least = std::min(least, member_resume(s, m));
    trace::counted("streaming: bytes the scans cover", b.size() - least);
    s.work.bytes_scanned += b.size() - least;
    std::vector<MemberSpan> out;
    // The scans of one retained buffer after another take the serial sweep, not an attempt at
    // every anchor across the cores: a push pays only the sweep's CPU again.
    const nfa::PreferSerialSweep serial;
    // Members resuming at the same token share what the rungs read of the lex from there.
    s.kept_scratch.forget();
    // Room grown geometrically: a set's many members each adding a few spans would otherwise
    // reallocate the whole list once a member.
    auto take = [&](size_t i, const std::vector<Span>& spans) {
        if (out.size() + spans.size() > out.capacity())
            out.reserve(std::max(out.size() + spans.size(), 2 * out.capacity()));
        for (const Span& span : spans) out.emplace_back(i, span);
    };
    for (size_t i = 0; i < s.members.size(); ++i) {
        const StreamMember& m = s.members[i];
        const compiled::CompiledPattern& p = *m.pattern;
        const size_t from = member_resume(s, m);
        const size_t first = static_cast<size_t>(
            std::partition_point(s.tokens.begin(), s.tokens.end(), [&](const Token& t) { return t.start < from; }) -
            s.tokens.begin());
        // Each member climbs its own compiled rungs for every match, over the kept lex from where
        // it resumes; one naming library shapes lexes on its own under the set's working set.
        const strategy::KeptLex kept{b, s.tokens, first, to_u32(from), !m.own_lex, &s.kept_scratch};
        // A member refused by the single pass for its names alone climbs the rungs of its copy
        // without bindings, as its own scan does: a stream hands over spans, never registers.
        if (const std::optional<compiled::PlainRoad> plain = compiled::plain_road(p, s.clock); plain && !m.own_lex) {
            take(i, strategy::all_over_kept_lex(plain->subject, plain->rungs.all, kept));
            continue;
        }
        strategy::Subject subject = compiled::subject_of(p, s.clock);
        if (m.own_lex) subject.working = m.working;
        take(i, strategy::all_over_kept_lex(subject, p.strategy.all, kept));
    }
    if (s.source.set)
        std::sort(out.begin(), out.end(), [](const MemberSpan& x, const MemberSpan& y) {
            return std::tie(x.second.start, x.second.end, x.first) < std::tie(y.second.start, y.second.end, y.first);
        });
    return out;
}

void hand_over(const StreamScanner& s, const MemberSpan& m, std::vector<StreamMatch>& out) {
    out.push_back(StreamMatch{m.first, s.stream_offset + m.second.start, s.stream_offset + m.second.end});
}

std::vector<StreamMatch> push_by_records(StreamScanner& s) {
    std::vector<StreamMatch> out;
    const std::string_view b = s.retained();
    const size_t n = b.size();
    const size_t m = s.token_bound;
    const bool may_continue = last_line_may_continue(b);
    const bool ends_settled = s.no_whitespace_read && n > 0 && !may_continue && b.back() == '\n';
    size_t prefix_end = 0;
    {
        auto phase = trace::Phase::begin("streaming: deciding the prefix");
        if (ends_settled) {
            prefix_end = n;
        } else if (!s.boundaries.empty()) {
            prefix_end = s.boundaries.back();
        } else {
            return out;
        }
        // The same settled prefix as the last scan settles nothing more: what it could hand over
        // it did, and bytes past it change no match inside it.
        if (s.last_prefix_end == s.stream_offset + prefix_end) return out;
        s.last_prefix_end = s.stream_offset + prefix_end;
    }
    lex_retained(s);
    interrupt::poll();
    trace::counted("streaming: bytes the buffer holds", n);
    trace::counted("streaming: bytes the tokens occupy", s.tokens.size() * 16);
    std::vector<uint32_t> starts;
    // The earliest place a member resumes at: what comes before is settled for every member.
    size_t handed_rel = n;
    for (const StreamMember& member : s.members) handed_rel = std::min(handed_rel, member_resume(s, member));
    {
        // Only the tokens from there on: counts of tokens below are compared relative to that
        // place alone.
        auto phase = trace::Phase::begin("streaming: gathering the significant tokens");
        const auto from = std::partition_point(s.tokens.begin(), s.tokens.end(),
                                               [&](const Token& t) { return t.start < handed_rel; });
        for (auto it = from; it != s.tokens.end(); ++it) {
            if (it->end > prefix_end) break;
            if (it->kind.tag == KindTag::Whitespace) continue;
            starts.push_back(it->start);
        }
    }
    const size_t t = starts.size();
    auto starts_below = [&](size_t offset) {
        return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
    };
    // A match is handed over once every member's attempts up to its start are decided (m tokens
    // known from there, m the most any member reads), so later pushes find none that sorts
    // before it; the first that is not stops the hand-over, keeping a set's order.
    size_t first_held = n;
    for (const MemberSpan& found : scan_retained_over(s)) {
        const Span& span = found.second;
        if (span.end > prefix_end || starts_below(span.start) + m > t) {
            first_held = span.start;
            break;
        }
        hand_over(s, found, out);
        s.members[found.first].handed_end = s.stream_offset + span.end;
    }
    // The bytes from the first start still undecided are kept, and from where each member resumes
    // when that is later: a set's members overlap, and one member's match handed over does not
    // take another's that starts inside it (held, or still to be decided) with it.
    size_t handed_before = s.members.empty() ? 0 : t;
    for (const StreamMember& member : s.members)
        handed_before = std::min(handed_before, starts_below(member_resume(s, member)));
    const size_t k = std::max(handed_before, t + 1 >= m ? t + 1 - m : 0);
    const size_t keep_from = k >= t ? prefix_end : starts[k];
    // No match begins between a member's last one handed over and the first start still
    // undecided (a match spans at most m tokens, all of them known) but those held: the next
    // scan resumes there instead of reading a long record without matches again on every push.
    if (s.resumes_past_misses)
        for (StreamMember& member : s.members)
            member.handed_end = std::max(member.handed_end, s.stream_offset + std::min(first_held, keep_from));
    interrupt::poll();
    size_t drain = 0;
    if (keep_from >= n || (keep_from + 1 >= n && ends_settled)) {
        drain = n;
    } else {
        const auto it = std::upper_bound(s.boundaries.begin(), s.boundaries.end(), keep_from);
        drain = it == s.boundaries.begin() ? 0 : *(it - 1);
    }
    drop_front(s, drain);
    return out;
}

std::vector<StreamMatch> push_by_earliest(StreamScanner& s) {
    std::vector<StreamMatch> out;
    // Only a record boundary lets anything be handed over or dropped.
    if (s.boundaries.empty()) return out;
    lex_retained(s);
    interrupt::poll();
    const std::string_view b = s.retained();
    size_t settled_before = 0;
    size_t stable_end = 0;
    {
        auto phase = trace::Phase::begin("streaming: the walk over the tokens");
        // Not a question any rung list answers: where the earliest attempt still alive stands is
        // known only to the single pass stepping the members' own programs over the stable
        // tokens, resumed from the last push; the matches themselves come from the rungs below.
        // Over the tokens no later byte can change: an attempt past them is alive for all we know.
        size_t stable = s.kept_tokens;
        stable_end = s.lexed_to;
        if (relexes_whole(s)) {
            // A lex under shapes is made whole each time; the lines before the last boundary are known.
            stable_end = s.boundaries.back();
            stable = static_cast<size_t>(
                std::partition_point(s.tokens.begin(), s.tokens.end(), [&](const Token& t) { return t.end <= stable_end; }) -
                s.tokens.begin());
        }
        const std::span<const Token> known(s.tokens.data(), stable);
        // A lex under shapes made anew on every push makes the walk anew too.
        if (relexes_whole(s)) s.walked_to = 0;
        size_t earliest = stable_end;
        for (StreamMember& member : s.members) {
            if (!member.walk || relexes_whole(s)) member.walk = nfa::SettleWalk::make(*member.program, s.clock);
            // A walk resumed from an earlier push tests what it steps over at this push's clock.
            member.walk->cur.clock = member.walk->next.clock = s.clock;
            const nfa::Unsettled u = nfa::walk_on(*member.walk, *member.program, b, known, stable_end, s.reads_ahead);
            if (u.kind == nfa::Unsettled::Kind::CannotTell) return out;
            if (u.kind == nfa::Unsettled::Kind::At) earliest = std::min(earliest, u.offset);
        }
        s.work.bytes_walked += stable_end - std::min(s.walked_to, stable_end);
        s.walked_to = stable_end;
        settled_before = earliest;
    }
    interrupt::poll();
    auto boundary_below = [&](size_t x) -> std::optional<size_t> {
        const auto it = std::lower_bound(s.boundaries.begin(), s.boundaries.end(), x);
        if (it == s.boundaries.begin()) return std::nullopt;
        return *(it - 1);
    };
    // With no boundary before the earliest live attempt nothing is handed over or dropped. An
    // attempt that begins a record keeps all its bytes when the buffer is cut right where it
    // begins, as does one that can only begin after every token known so far.
    std::optional<size_t> cut = boundary_below(settled_before);
    if (std::binary_search(s.boundaries.begin(), s.boundaries.end(), settled_before)) cut = settled_before;
    if (!cut) return out;
    // Every match that starts before the cut began before the earliest live attempt, so it is
    // decided, its end too: it is handed over even when it runs on past the cut (a match from a
    // line's last word to the next line's number), and its member's scans resume at its end.
    // Cutting only where no match straddles would keep every line of a log whose lines all end
    // that way, and scan them all again on every push. A match whose end lies past the tokens no
    // later byte changes is kept, with the bytes from the boundary before it.
    for (const MemberSpan& found : scan_retained_over(s)) {
        const Span& span = found.second;
        if (span.start >= *cut) break;
        if (span.end > stable_end) {
            cut = boundary_below(span.start + 1);
            break;
        }
        hand_over(s, found, out);
        StreamMember& member = s.members[found.first];
        member.handed_end = std::max(member.handed_end, s.stream_offset + span.end);
    }
    if (!cut) return out;
    interrupt::poll();
    drop_front(s, *cut);
    return out;
}

}  // namespace

StreamScanner StreamScanner::over(Source source, bool pieces) {
    StreamScanner s;
    std::vector<std::shared_ptr<const compiled::CompiledPattern>> patterns;
    if (source.set) {
        patterns = source.set->patterns;
    } else {
        patterns.push_back(source.pattern);
    }
    if (pieces && !source.set && compiled::MatchBatches::settles(*source.pattern)) {
        const ast::Pattern& tree = source.pattern->tree;
        s.mode = Mode::SettledPieces;
        // The prompt pass hands over what the record-boundary rule would, at the same pushes.
        if (const std::optional<size_t> most = tree.max_tokens()) s.token_bound = *most + reads_ahead_of(tree);
        s.no_whitespace_read = !tree.reads_whitespace();
        // Decided once here, not by building the other road's scanner on every push that asks.
        s.pieces_leave_for_records = over(source, false).mode == Mode::RecordBoundaries;
        s.source = std::move(source);
        return s;
    }
    bool holds = false, bounded = true, all_run = true, any_own_lex = false;
    size_t bound = 0;
    s.no_whitespace_read = true;
    s.resumes_past_misses = true;
    for (const auto& p : patterns) {
        // A member refused by the single pass for its names alone settles with the program of its
        // copy without bindings, whose attempts are its own: its names never change its mode.
        const nfa::Program* walker = p->runnable();
        if (const std::optional<compiled::PlainRoad> plain = compiled::plain_road(*p, s.clock); plain && !walker)
            walker = plain->subject.runnable;
        StreamMember m{p, walker, false, nullptr, std::nullopt};
        // In a set the members share the set's lex; one naming library shapes lexes on its own.
        m.own_lex = source.set && p->library;
        if (m.own_lex) m.working = &pattern_set::working_of(*source.set, s.members.size());
        holds = holds || p->tree.depends_on_more_than_its_lines();
        const size_t ahead = reads_ahead_of(p->tree);
        s.reads_ahead = std::max(s.reads_ahead, ahead);
        if (const std::optional<size_t> b = p->tree.max_tokens(); b && bounded) {
            bound = std::max(bound, *b + ahead);
        } else {
            bounded = false;
        }
        // Without a runnable program nothing says where attempts stand.
        all_run = all_run && m.program;
        any_own_lex = any_own_lex || m.own_lex;
        s.no_whitespace_read = s.no_whitespace_read && !p->tree.reads_whitespace();
        // A chained match begins where the last one ended, and a reset start reports a match
        // later than its attempt began: a scan of either must resume at a match's end.
        s.resumes_past_misses = s.resumes_past_misses && !p->tree.mentions_resume() && !p->tree.mentions_reset_start();
        s.members.push_back(std::move(m));
    }
    if (holds) {
        s.mode = Mode::HoldEverything;
    } else if (bounded) {
        s.mode = Mode::RecordBoundaries;
        s.token_bound = bound;
    } else {
        // A member with a lex of its own could not be walked over the shared one.
        s.mode = all_run && !any_own_lex ? Mode::EarliestUnsettled : Mode::HoldEverything;
    }
    if (s.mode != Mode::HoldEverything) {
        if (!source.set) {
            s.lex_shapes = lexing_set(*source.pattern);
        } else if (source.set->shaped) {
            s.lex_shapes = source.set->shapes;
        }
        if (s.lex_shapes) s.kind_reach = kind_reach_of(*s.lex_shapes);
    }
    s.source = std::move(source);
    return s;
}

namespace {

// Takes one slice of a push in: appends it and hands over what it settled.
std::vector<StreamMatch> take_slice(StreamScanner& s, std::string_view chunk, uint64_t keep_from) {
    take_in(s, chunk, keep_from);
    // A push is heard between its steps as well as inside them: one stopped anywhere is undone
    // whole (`rewind`), so any step may be the last.
    interrupt::poll();
    if (s.mode == Mode::HoldEverything) return {};
    std::vector<StreamMatch> out;
    if (s.mode == Mode::SettledPieces) {
        out = push_by_pieces(s);
        if (hand_over_promptly(s, chunk.size(), out)) return out;
        // Only a record mode keeps what was handed over; any other holds the stretch still.
        if (!s.pieces_leave_for_records) return out;
        leave_pieces(s);
        interrupt::poll();
    }
    s.boundaries_from = extend_boundaries(s.retained(), s.boundaries_from, s.boundaries);
    if (s.mode == Mode::RecordBoundaries) {
        for (const StreamMatch& m : push_by_records(s)) out.push_back(m);
        return out;
    }
    return push_by_earliest(s);
}

// Takes a push in, a slice at a time where the mode lexes whole tokens.
std::vector<StreamMatch> take_chunk(StreamScanner& s, std::string_view chunk, uint64_t keep_from) {
    s.clock = s.call_clock ? *s.call_clock : typed::read_clock();
    // The modes that lex the retained buffer into whole tokens take a large chunk a slice at a
    // time: the token array, its significant indices and the walk's lists stay the size of a
    // slice and are reused, where one lex of the whole chunk would touch fresh pages for arrays
    // several times its size (on a 10 MB push, most of its time). Slices hand over what one push
    // would, the settled matches growing with the bytes known; between them a Ctrl-C is heard.
    const bool sliced = s.mode == Mode::RecordBoundaries || s.mode == Mode::EarliestUnsettled;
    if (!sliced || chunk.size() <= StreamScanner::SLICE) return take_slice(s, chunk, keep_from);
    std::vector<StreamMatch> out;
    while (!chunk.empty()) {
        interrupt::poll();
        const size_t len = std::min(chunk.size(), StreamScanner::SLICE);
        for (const StreamMatch& m : take_slice(s, chunk.substr(0, len), keep_from)) out.push_back(m);
        chunk.remove_prefix(len);
    }
    return out;
}

// Whether the retained buffer is the whole stream and no push handed a match over.
bool whole_stream_kept(const StreamScanner& s) { return s.stream_offset == 0 && !s.handed_any; }

}  // namespace

Rewind rewind_point(const StreamScanner& s) {
    Rewind r{.mode = s.mode,
             .clock = s.clock,
             .stream_offset = s.stream_offset,
             .retained = s.retained().size(),
             .handed_end = s.handed_end,
             .last_prefix_end = s.last_prefix_end,
             .prompt_prefix_end = s.prompt_prefix_end,
             .settle_again_at = s.settle_again_at,
             .walked_to = s.walked_to,
             .work = s.work,
             .handed_any = s.handed_any,
             .members_handed_end = {}};
    r.members_handed_end.reserve(s.members.size());
    for (const StreamMember& m : s.members) r.members_handed_end.push_back(m.handed_end);
    return r;
}

void rewind(StreamScanner& s, const Rewind& r) {
    if (s.mode != r.mode) {
        // The push left settled pieces for the record-boundary road: back on the pieces.
        StreamScanner pieces = StreamScanner::over(s.source, true);
        pieces.bytes = std::move(s.bytes);
        pieces.lead = s.lead;
        pieces.stream_offset = s.stream_offset;
        pieces.cutting = s.cutting;
        s = std::move(pieces);
    }
    // The buffer's bytes from its start then are where they were, behind what the push took in.
    const uint64_t first_byte = s.stream_offset - s.lead;
    s.lead = static_cast<size_t>(r.stream_offset - first_byte);
    s.bytes.resize(s.lead + r.retained);
    s.stream_offset = r.stream_offset;
    s.clock = r.clock;
    s.handed_end = r.handed_end;
    s.last_prefix_end = r.last_prefix_end;
    s.prompt_prefix_end = r.prompt_prefix_end;
    s.settle_again_at = r.settle_again_at;
    // The bytes the search for record boundaries decided may be gone with the push.
    s.boundary_search_at.reset();
    s.walked_to = r.walked_to;
    s.work = r.work;
    s.handed_any = r.handed_any;
    for (size_t i = 0; i < s.members.size(); ++i) {
        s.members[i].handed_end = r.members_handed_end[i];
        s.members[i].walk.reset();
    }
    // What the lex and the boundaries knew is made again from the bytes, as after a drop.
    forget_tokens(s);
    s.tokens_current = false;
    s.boundaries.clear();
    s.boundaries_from = 0;
}

std::vector<StreamMatch> push(StreamScanner& s, std::string_view chunk, const Rewind& before) {
    std::vector<StreamMatch> out;
    // A push that reads little runs on the calling thread: cut across the pool, its routes and lex
    // would wake every worker for a few microseconds of work each, which then spin on for longer.
    std::optional<threads::OneWorker> in_place;
    const size_t threshold = std::min(s.cutting.threshold, SIZE_MAX / StreamScanner::IN_PLACE_LEX_THRESHOLDS);
    if (s.retained().size() + chunk.size() < threshold * StreamScanner::IN_PLACE_LEX_THRESHOLDS) in_place.emplace();
    try {
        out = take_chunk(s, chunk, before.stream_offset);
    } catch (...) {
        rewind(s, before);
        throw;
    }
    s.handed_any = s.handed_any || !out.empty();
    return out;
}

std::vector<StreamMatch> push(StreamScanner& s, std::string_view chunk) { return push(s, chunk, rewind_point(s)); }

std::vector<StreamMatch> finish(StreamScanner&& s) {
    s.clock = s.call_clock ? *s.call_clock : typed::read_clock();
    // Each scan's spans are handed over straight from the list it returns: a stream that holds
    // every match to the end would otherwise copy millions of them once more on the way.
    std::vector<StreamMatch> out;
    if (s.mode == Mode::SettledPieces) {
        // What is left scans as the rest of the input: it starts at a settle point.
        const std::vector<Span> found = compiled::spans(*s.source.pattern, s.retained());
        out.reserve(found.size());
        for (const Span& span : found)
            if (s.stream_offset + span.start >= s.handed_end) hand_over(s, {0, span}, out);
    } else if (s.mode == Mode::HoldEverything || whole_stream_kept(s)) {
        // Everything is still here: one scan of the whole stream, with every rung of the ladder.
        // Under the other modes too, once no byte was let go and no match handed over (a stream
        // pushed at once, or with no record boundary yet): a scan of the kept lex would be that
        // same scan over a token list of the whole buffer, where the ladder's own roads lex in
        // parts and need none.
        if (s.source.set) {
            const std::vector<pattern_set::MemberSpan> found = pattern_set::resolved_spans(*s.source.set, s.retained());
            out.reserve(found.size());
            for (const auto& [member, span] : found) hand_over(s, {member, span}, out);
        } else {
            compiled::CallInput input(s.retained(), s.clock);
            const std::vector<Span> found = compiled::spans(*s.source.pattern, input);
            out.reserve(found.size());
            for (const Span& span : found) hand_over(s, {0, span}, out);
        }
    } else {
        lex_retained(s);
        const std::vector<MemberSpan> found = scan_retained_over(s);
        out.reserve(found.size());
        for (const MemberSpan& m : found) hand_over(s, m, out);
    }
    if (s.bytes.capacity() > SPARE_BYTES.capacity() && s.bytes.capacity() <= SPARE_MOST) {
        s.bytes.clear();
        SPARE_BYTES.swap(s.bytes);
    }
    return out;
}

namespace {

constexpr size_t WHOLE_INPUT_PIECE = size_t{4} << 20;

thread_local bool STREAMING_A_CALL = false;

class StreamingACall {
public:
    StreamingACall() : was_(std::exchange(STREAMING_A_CALL, true)) {}
    ~StreamingACall() { STREAMING_A_CALL = was_; }
    StreamingACall(const StreamingACall&) = delete;
    StreamingACall& operator=(const StreamingACall&) = delete;

private:
    bool was_;
};

// Runs a function as it leaves its scope.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

// The pieces of a whole input lexed on the pool ahead of a stream settled by its earliest live
// attempt over the plain lex, which walks and scans on the calling thread: lexed there too, its
// lex took a fifth of its time where the walk of a whole lex lexes across the cores. None on a
// pool of one worker, or for another mode (settled pieces run their own roads; records, pushed
// in large pieces, lex a push across the pool themselves).
// The pieces lexed ahead are shorter than a push: a round of a few a worker holds a few
// megabytes of tokens.
constexpr size_t LEXED_AHEAD_PIECE = size_t{64} << 10;

std::unique_ptr<parallel_lex::LexAhead> lex_ahead(const StreamScanner& s, std::string_view bytes, size_t piece) {
    if (s.mode != Mode::EarliestUnsettled || s.lex_shapes) return nullptr;
    parallel_lex::Cutting cutting = s.cutting;
    cutting.workers = std::min(cutting.workers, threads::pool_width());
    if (cutting.workers < 2) return nullptr;
    // The input is at least two pieces long: cut it whatever the threshold of a single lex.
    cutting.threshold = 0;
    return parallel_lex::LexAhead::start(bytes, cutting, std::min(piece, LEXED_AHEAD_PIECE));
}

}  // namespace

size_t whole_input_piece() {
    static const size_t piece = base::byte_count_from_env("VESK_WHOLE_INPUT_PIECE", WHOLE_INPUT_PIECE);
    return piece;
}

bool long_enough_for_pieces(std::string_view bytes) {
    return !STREAMING_A_CALL && bytes.size() >= 2 * whole_input_piece();
}

std::optional<StreamScanner> call_stream(Source source, std::string_view bytes, typed::ClockReading clock) {
    if (!long_enough_for_pieces(bytes)) return std::nullopt;
    StreamScanner s = StreamScanner::over(std::move(source));
    if (s.mode == Mode::HoldEverything) return std::nullopt;
    s.call_clock = clock;
    return s;
}

bool push_whole(StreamScanner&& s, std::string_view bytes, const std::function<bool(const StreamMatch&)>& take,
                size_t piece) {
    const StreamingACall streaming_a_call;
    if (piece == 0) piece = whole_input_piece();
    auto hand = [&](const std::vector<StreamMatch>& found) {
        for (const StreamMatch& m : found)
            if (!take(m)) return false;
        return true;
    };
    if (std::unique_ptr<parallel_lex::LexAhead> ahead = lex_ahead(s, bytes, piece)) {
        // Each piece is pushed as it was cut, so that the buffer ends where one does.
        std::deque<parallel_lex::LexedPiece> held;
        s.lexed_ahead = &held;
        const ScopeExit unhook([&] { s.lexed_ahead = nullptr; });
        size_t pushed = 0;
        while (std::optional<parallel_lex::LexedPiece> next = ahead->next()) {
            interrupt::poll();
            const size_t end = next->end;
            held.push_back(std::move(*next));
            // Pieces are pushed a few together, a push about as long as one of the plain road.
            if (end - pushed < piece && end < bytes.size()) continue;
            if (!hand(push(s, bytes.substr(pushed, end - pushed)))) return false;
            pushed = end;
            // No lex starts before `lexed_to` again but one of the whole buffer after a drop,
            // which lexes on its own once its piece is gone.
            while (!held.empty() && held.front().end <= s.stream_offset + s.lexed_to) {
                ahead->give_back(std::move(held.front()));
                held.pop_front();
            }
        }
        return hand(finish(std::move(s)));
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        interrupt::poll();
        if (!hand(push(s, bytes.substr(at, piece)))) return false;
    }
    return hand(finish(std::move(s)));
}

bool scan_boundaries(std::string_view bytes, std::vector<uint32_t>& boundaries) {
    boundaries.clear();
    extend_boundaries(bytes, 0, boundaries);
    return last_line_may_continue(bytes);
}

}  // namespace vesk::streaming
