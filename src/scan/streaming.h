// A streaming scan: the matches of a pattern in a text that arrives in chunks, each handed over
// as soon as no later input can change it. The scanner keeps only the bytes that may still take
// part in a match (the retained buffer) and reports spans as 64-bit offsets from the first byte
// ever pushed, so a stream may run on past 4 GiB.
//
// It settles in one of four modes, fixed when it is built. A pattern whose matches a piece of the
// input settles (as a lazy find_iter's batches are settled) scans settled pieces: each push runs
// the pattern's whole-input road (its routes and windows) over the retained bytes up to the last
// safe line start, and keeps only what the pieces' settle point leaves, so bytes no route or
// window reads are never lexed. A set, or a pattern no piece settles, settles by record
// boundaries when a match spans a bounded number of tokens; by the earliest attempt still alive
// when it does not; or it holds everything until the end when the pattern reads beyond its own
// lines or the single-pass engine cannot say where attempts stand. Settling by records or by the
// earliest attempt, a scan of the retained buffer climbs each member's own `all` rungs over the
// stream's kept lex from the token where the member resumes (strategy::all_over_kept_lex), as a
// scan of the whole input resumed there would.
//
// The retained buffer moves down only when an append would otherwise outgrow it and the bytes
// settled before it are at least as many as it holds, so a byte is moved a bounded number of
// times, not on every push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/parallel_lex.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_settle.h"
#include "scan/compiled.h"
#include "scan/pattern_set.h"
#include "scan/strategy.h"
#include "token/lexer.h"

namespace vesk::streaming {

// A span handed over: the member (0 for a single pattern) and absolute byte offsets.
struct StreamMatch {
    size_t member = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const StreamMatch&) const = default;
};

// What the stream scans: one pattern, or a set (then `pattern` is null).
struct Source {
    std::shared_ptr<const compiled::CompiledPattern> pattern;
    std::shared_ptr<const pattern_set::PatternSet> set;
};

// One pattern the stream runs: the single pattern, or a member of the set.
struct StreamMember {
    std::shared_ptr<const compiled::CompiledPattern> pattern;
    // Its compiled pattern's program (null when it has none), which the earliest-attempt walk
    // steps at the clock of each push; its scans climb the compiled pattern's own rungs.
    const nfa::Program* program = nullptr;
    // A set's member that names library shapes scans under a lex of its own, under this set (the
    // set's, made when the set was).
    bool own_lex = false;
    const custom::ShapeSet* working = nullptr;
    // The earliest-unsettled walk over the kept tokens, resumed while nothing is dropped.
    std::optional<nfa::SettleWalk> walk;
    // Absolute end of its last match handed over; its scans resume there. A set's members keep
    // their own: one member's match may start inside another's that was handed over.
    uint64_t handed_end = 0;
};

// Work done so far, for callers that check a stream's cost without timing it.
struct Work {
    uint64_t bytes_lexed = 0;    // bytes handed to the lexer
    uint64_t bytes_walked = 0;   // bytes the earliest-unsettled walk covered
    uint64_t bytes_scanned = 0;  // bytes the scans of the retained buffer covered
};

enum class Mode : uint8_t { SettledPieces, RecordBoundaries, EarliestUnsettled, HoldEverything };

// Significant tokens a fusing of pattern kinds reads past a token it decides: ahead (where a
// match or a look ahead may still reach) and behind (looks back).
struct KindReach {
    size_t ahead = 0;
    size_t behind = 0;
};

// How far the kinds of a shape set read, when a lex under it may restart where a plain lex does:
// no token shape holds whitespace (so none reaches over a whitespace run) and every kind matches
// a bounded number of tokens, with no anchor and no reading beyond bounded looks. None otherwise.
std::optional<KindReach> kind_reach_of(const custom::ShapeSet& shapes);

struct StreamScanner {
    Source source;
    Mode mode = Mode::HoldEverything;
    // The most significant tokens one match spans and reads past its end, under record-boundary
    // settling.
    size_t token_bound = 0;
    // Significant tokens past a match's last one that its line anchors and forward windows read:
    // a match or an attempt is decided only once that many tokens after it are known.
    size_t reads_ahead = 0;
    bool no_whitespace_read = false;
    // Whether a record-boundary scan may resume past starts known to begin no match.
    bool resumes_past_misses = false;
    // The clock reading of the push (or finish) under way: each is a call of its own, and a change
    // of the clock reaches every one started after it.
    typed::ClockReading clock;
    // A whole-input call pushed through a stream reads the clock once, as the call itself would:
    // every push and the finish run at this reading instead of their own.
    std::optional<typed::ClockReading> call_clock;

    // At least HISTORY bytes that came before the retained buffer (all of them, when fewer came),
    // then the retained buffer: the blob-run windows near the buffer's start read the bytes before
    // it, as a whole-input lex does. `lead` is where the retained buffer starts.
    std::string bytes;
    size_t lead = 0;
    // Absolute offset of the retained buffer's first byte.
    uint64_t stream_offset = 0;
    // Absolute end of the last match handed over by settled pieces; the members keep their own.
    uint64_t handed_end = 0;

    // Record boundaries of the retained buffer (relative, ascending) and where the search for
    // line feeds resumes.
    std::vector<uint32_t> boundaries;
    size_t boundaries_from = 0;
    // The absolute settled-prefix end of the last record-boundary push that scanned.
    std::optional<uint64_t> last_prefix_end;

    // The lex of the retained buffer. The tokens before `kept_tokens` cover [0, lexed_to) and
    // cannot change with more input; a push lexes again only from `lexed_to`.
    lexer::TokenList tokens;
    size_t kept_tokens = 0;
    size_t lexed_to = 0;
    // Open brackets among the kept tokens that no kept token closes, in order: where the bracket
    // pairing of the next lex resumes.
    std::vector<size_t> open_brackets;
    bool tokens_current = false;

    // The shapes a lex of the retained buffer runs under, when they change a plain lex.
    std::optional<custom::ShapeSet> lex_shapes;
    // How far the pattern kinds of `lex_shapes` read around a restart place, when the shapes let
    // a lex restart where a plain lex does; none when every push lexes the whole buffer again.
    std::optional<KindReach> kind_reach;
    // Where the next lex starts: a restart place early enough before `lexed_to` that kinds looking
    // back from the new tokens see what a whole-input lex sees (`lexed_to` when none looks back),
    // and the index of its first token.
    size_t relex_from = 0;
    size_t relex_token = 0;
    // Restart places among the kept tokens from `relex_token` on, as token indices, ascending.
    std::vector<size_t> restarts;
    std::vector<StreamMember> members;
    // What the members' rungs read of the kept lex from where their scans resume, refilled for
    // each scan in the room the last one left.
    strategy::KeptScratch kept_scratch;

    // From which size a push's new bytes are lexed in pieces on the scheduler.
    parallel_lex::Cutting cutting = parallel_lex::Cutting::of_process();
    // A whole input pushed through the stream may come lexed ahead (parallel_lex::LexAhead): the
    // pieces from the one holding `lexed_to` on, absolute offsets ascending, owned by the caller
    // that pushes. A lex of the retained buffer takes its tokens from them where they hold it.
    const std::deque<parallel_lex::LexedPiece>* lexed_ahead = nullptr;

    // Where the members' walks stand.
    size_t walked_to = 0;

    // Under settled pieces: the retained size from which the next push tries to settle. After a
    // try it is twice what the try left, so a stretch that settles nothing (one long line, a
    // match over every line start) is read again only once it has doubled.
    size_t settle_again_at = 0;
    // Under settled pieces: whether the pattern settles by record boundaries on the other road,
    // which a stretch the pieces cannot cut moves to (any other road holds the stretch still).
    bool pieces_leave_for_records = false;
    // Under settled pieces: the absolute record boundary up to which the prompt pass last looked;
    // the same boundary again hands over nothing more.
    std::optional<uint64_t> prompt_prefix_end;
    // Under settled pieces: how far the prompt pass's search for the last record boundary has
    // read the retained buffer (`boundary_searched` bytes, finding `last_boundary`, 0 for none),
    // valid while the buffer starts at `boundary_search_at`.
    std::optional<uint64_t> boundary_search_at;
    size_t boundary_searched = 0;
    size_t last_boundary = 0;

    Work work;
    // Whether any push handed a match over: until one did, and while no byte was let go, the
    // end of the stream is one scan of the whole input.
    bool handed_any = false;

    static constexpr size_t HISTORY = 64;
    // The longest slice a push takes in at once under record-boundary and earliest-unsettled
    // settling: its tokens fit in a few megabytes.
    static constexpr size_t SLICE = size_t{1} << 20;
    // A push whose chunk and retained bytes together are fewer than this many times the size from
    // which a lex is cut in pieces (64 KiB by default, so 1 MiB) runs on the calling thread alone;
    // a larger one cuts its lex and routes across the pool as a whole-input scan does.
    static constexpr size_t IN_PLACE_LEX_THRESHOLDS = 16;

    // `pieces` false keeps a pattern a piece settles on the other modes: the road every stream
    // took before, against which tests hold the settled pieces' answers and their moments.
    static StreamScanner over(Source source, bool pieces = true);

    std::string_view retained() const { return std::string_view(bytes).substr(lead); }
};

// Where a push began: what puts the scanner back as it was before it. The bytes before that
// point stay in the buffer until the next push begins, and everything the lex, the boundaries and
// the walks knew is found again from the bytes; the rest is the scalars below.
struct Rewind {
    Mode mode = Mode::HoldEverything;
    typed::ClockReading clock;
    uint64_t stream_offset = 0;
    size_t retained = 0;
    uint64_t handed_end = 0;
    std::optional<uint64_t> last_prefix_end;
    std::optional<uint64_t> prompt_prefix_end;
    size_t settle_again_at = 0;
    size_t walked_to = 0;
    Work work;
    bool handed_any = false;
    std::vector<uint64_t> members_handed_end;
};

Rewind rewind_point(const StreamScanner& scanner);

// Puts the scanner back where `point` was taken, before the push that followed it; no push may
// have begun since that one.
void rewind(StreamScanner& scanner, const Rewind& point);

// Appends the chunk and returns the matches it settled, in order. A push that throws (a Ctrl-C
// heard on the way) leaves the scanner as it was before it: pushing the same chunk again goes on
// as if it had not been tried. `before` is the scanner's rewind point as the push begins.
std::vector<StreamMatch> push(StreamScanner& scanner, std::string_view chunk, const Rewind& before);
std::vector<StreamMatch> push(StreamScanner& scanner, std::string_view chunk);

// Ends the stream: every match not yet handed over.
std::vector<StreamMatch> finish(StreamScanner&& scanner);

// ---- A whole-input call over a long input, pushed through a stream in pieces -------------------
// The roads that lex the whole input hold every token of it at once (about five bytes of tokens a
// byte of input, then the engines' tables over them). A stream sees the same bytes and keeps only
// the tokens a match may still take part in, handing over each match once no later byte can change
// it, so a whole-input call over a long input pushes it through one a piece at a time instead: the
// same matches, in a bounded window of tokens.

// The piece a long input is pushed in: VESK_WHOLE_INPUT_PIECE (a byte count) when set, which lets
// a test cross many seams over a small input; 4 MiB otherwise.
size_t whole_input_piece();
// Whether a whole-input call over `bytes` may go through a stream: the input is at least two
// pieces long (below that a whole lex costs less than a stream's bookkeeping) and no stream
// answers a call on this thread already (the stream's own scans of what it keeps run the call's
// roads over that, never another stream).
bool long_enough_for_pieces(std::string_view bytes);
// The stream a whole-input call over `bytes` is pushed through, at the call's one clock reading;
// none when the input is not long enough or the source's stream would hold everything to its end.
std::optional<StreamScanner> call_stream(Source source, std::string_view bytes, typed::ClockReading clock);
// Pushes `bytes` through the stream a piece at a time (`piece` bytes, whole_input_piece() when 0)
// and finishes it, handing `take` each match in order until it answers false; false then.
bool push_whole(StreamScanner&& scanner, std::string_view bytes, const std::function<bool(const StreamMatch&)>& take,
                size_t piece = 0);

// The counter (trace::counted) of the bytes a lex of the retained buffer took from the pieces
// lexed ahead instead of lexing them.
inline constexpr const char* LEXED_AHEAD_TAKEN = "streaming: bytes taken from the pieces lexed ahead";

// Brings `scanner.tokens` to the lex of the whole retained buffer, lexing again only from the
// last place where a lex may restart.
void lex_retained(StreamScanner& scanner);

// The record boundaries of `bytes` (cleared, then filled with the starts of the lines a record
// may begin at) and whether its last line may continue on the next one.
bool scan_boundaries(std::string_view bytes, std::vector<uint32_t>& boundaries);

}  // namespace vesk::streaming
