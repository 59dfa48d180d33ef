// The repetition fixpoint: the body is passed again and again while some state reaches a new
// identity, or a known one along a strictly smaller path. Paths only grow, so a body that
// matches nothing re-reaches its identities with paths that are not smaller and the fixpoint
// ends; every identity is passed at most once per strictly better path, so nested
// repetitions cost a product of positions and register maps, never an exponential.
#include "base/panic.h"
#include "engine/set_engine.h"

namespace vesk::engine {

namespace {

constexpr const char* EXIT_INDEX_MSG = "an exit index within the exit list";

}  // namespace

void unroll(std::vector<State>& out, const ast::Pattern& body, bool lazy, std::optional<uint64_t> limit,
            const Ctx& ctx, std::vector<State>&& in) {
    const bool choice = body.has_choice();
    // With a choice point in the body, the choice to stop or go on comes first at every pass;
    // without one, the stop byte alone orders the outcomes by their number of passes.
    const uint8_t continue_byte = lazy ? 1 : 0;
    // Greedy prefers more passes, lazy fewer, however many passes there are.
    auto stopped_path = [&](const Rank& path, uint64_t passes) -> Rank {
        if (choice) return path.extended(lazy ? 0 : 1);
        return path.with_count(passes, lazy);
    };

    std::vector<State> exits;
    std::vector<State> frontier = std::move(in);
    std::vector<State> continuing;
    uint64_t passes = 0;
    {
        Seen seen(ctx.fields->registers_steer);
        for (;;) {
            continuing.clear();
            for (State& s : frontier) {
                State stopped{s.registers, s.pos, stopped_path(s.path, passes), s.history};
                const auto* known = seen.find(s);
                if (known == nullptr) {
                    seen.insert(s, exits.size(), s.path);
                    exits.push_back(std::move(stopped));
                    continuing.push_back(std::move(s));
                    continue;
                }
                const size_t x = known->first;
                if (x >= exits.size()) fatal(EXIT_INDEX_MSG);
                if (ranked_less(stopped.path, exits[x].path)) exits[x] = std::move(stopped);
                if (ranked_less(s.path, known->second)) {
                    Rank better = s.path;
                    seen.insert(s, x, std::move(better));
                    continuing.push_back(std::move(s));
                }
            }
            frontier.clear();
            if (continuing.empty() || (limit && passes >= *limit)) break;
            UNROLLED.iterations += 1;
            UNROLLED.frontier_slots += continuing.capacity();
            if (choice) {
                std::vector<State> handed;
                handed.reserve(continuing.size());
                for (const State& s : continuing) handed.push_back(s.with_branch(continue_byte));
                UNROLLED.body_slots += handed.capacity();
                advance(frontier, body, ctx, std::move(handed));
            } else {
                UNROLLED.body_slots += continuing.capacity();
                std::vector<State> handed = std::move(continuing);
                continuing = std::vector<State>();
                advance(frontier, body, ctx, std::move(handed));
            }
            passes += 1;
        }
        count_fixpoint_table(seen.size());
    }
    out = std::move(exits);
}

}  // namespace vesk::engine
