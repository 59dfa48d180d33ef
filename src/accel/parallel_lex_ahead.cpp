// Pieces of a long input lexed on the scheduler ahead of one reader.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "accel/parallel_lex.h"
#include "accel/parallel_lex_shared.h"

namespace vesk::parallel_lex {

struct LexAhead::State {
    std::string_view bytes;
    Runs blobs;
    std::vector<Range> ranges;
    // Pieces a round: a few a worker, so that workers that finish early take more.
    size_t round = 1;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LexedPiece> ready;
    // Token arrays given back, lexed into again: fresh arrays would fault their pages in anew.
    std::vector<lexer::TokenList> spare;
    size_t handed = 0;
    bool stopping = false;
    std::exception_ptr failed;
    std::thread lexer;

    // Lexes one round after another, each once fewer than a round lies ready.
    void run() {
        for (size_t first = 0; first < ranges.size();) {
            const size_t n = std::min(round, ranges.size() - first);
            std::vector<LexedPiece> out(n);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || ready.size() < round; });
                if (stopping) return;
                for (size_t i = 0; i < n; ++i) {
                    if (spare.empty()) break;
                    out[i].tokens = std::move(spare.back());
                    spare.pop_back();
                }
            }
            for (size_t i = 0; i < n; ++i) {
                out[i].start = ranges[first + i].first;
                out[i].end = ranges[first + i].second;
                out[i].tokens.clear();
                // About the tokens a log's bytes make; an array given back has its room.
                out[i].tokens.reserve((out[i].end - out[i].start) / 4);
            }
            try {
                pieces::for_each_piece(
                    bytes, std::span<const Range>(ranges).subspan(first, n),
                    [&](size_t b, std::string_view piece, const Runs& runs) {
                        lexer::LooseBrackets loose;
                        lexer::lex_inner(piece, runs, pieces::no_shapes(), out[b].tokens, loose);
                    },
                    blobs);
            } catch (...) {
                const std::lock_guard lock(mutex);
                failed = std::current_exception();
                changed.notify_all();
                return;
            }
            {
                const std::lock_guard lock(mutex);
                for (LexedPiece& p : out) ready.push_back(std::move(p));
            }
            changed.notify_all();
            first += n;
        }
    }
};

LexAhead::LexAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<LexAhead> LexAhead::start(std::string_view bytes, Cutting cutting, size_t piece_bytes) {
    cutting.piece_bytes = piece_bytes;
    BoundsAndBlobs bb =
        bounds_and_blobs(bytes, cutting, {"the lex ahead: the boundaries", "the lex ahead: the blob table"});
    if (bb.bounds.size() < 3) return nullptr;
    auto state = std::make_unique<State>();
    state->bytes = bytes;
    state->blobs = std::move(bb.blobs);
    state->ranges = ranges_of(bb.bounds);
    state->round = 2 * std::max<size_t>(cutting.workers, 1);
    State& s = *state;
    s.lexer = std::thread([&s] { s.run(); });
    return std::unique_ptr<LexAhead>(new LexAhead(std::move(state)));
}

LexAhead::~LexAhead() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->lexer.join();
}

std::optional<LexedPiece> LexAhead::next() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.ready.empty() || s.failed || s.handed == s.ranges.size(); });
    if (s.ready.empty()) {
        if (s.failed) std::rethrow_exception(s.failed);
        return std::nullopt;
    }
    LexedPiece piece = std::move(s.ready.front());
    s.ready.pop_front();
    ++s.handed;
    lock.unlock();
    s.changed.notify_all();
    return piece;
}

void LexAhead::give_back(LexedPiece&& piece) {
    const std::lock_guard lock(state_->mutex);
    // At most the pieces of the rounds held at once.
    if (state_->spare.size() < state_->round) state_->spare.push_back(std::move(piece.tokens));
}

}  // namespace vesk::parallel_lex
