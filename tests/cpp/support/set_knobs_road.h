// The set engine's scan and captures with test knobs (engine/set_knobs.h): the plain roads the
// engine's shortcuts are checked against. With no knob set these are the production entries
// themselves; with one set, the captures are assembled here exactly as `set_road::captures`
// assembles them (sorted names, list bindings in the order the tree names them), from the same
// engine attempts run with the knobs, so the two roads differ only by the shortcut turned off.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analyses.h"
#include "engine/set_engine.h"
#include "engine/set_knobs.h"
#include "engine/set_scan.h"
#include "scan/set_road.h"

namespace fixtures {

// The knobs that turn the ordered walk off: the vectors answer every attempt.
inline vesk::engine::TestKnobs walk_off() { return vesk::engine::TestKnobs{.walk_off = true}; }

// The serial sweep's spans with the knobs.
inline std::vector<vesk::engine::Span> set_spans(const vesk::ast::Pattern& pattern, std::string_view text,
                                                 std::span<const vesk::token::Token> tokens,
                                                 const vesk::engine::TestKnobs& knobs) {
    return vesk::engine::scan_set_over(pattern, text, tokens, false, knobs);
}

// One match per span with the knobs, as `set_road::captures` makes them.
inline std::vector<vesk::engine::Match> set_captures(const vesk::ast::Pattern& pattern, std::string_view input,
                                                     std::span<const vesk::token::Token> tokens,
                                                     std::span<const vesk::engine::Span> spans, bool keep_lists,
                                                     const vesk::engine::TestKnobs& knobs) {
    using namespace vesk;
    using namespace vesk::engine;
    if (knobs == TestKnobs{}) return set_road::captures(pattern, input, tokens, spans, keep_lists);
    return with_attempts_room([&] {
        Analyses analyses = Analyses::build(pattern, input, tokens);
        const AnalysisFields fields = analyses.fields();
        const std::vector<std::string>& ids = analyses.names;
        std::vector<std::string> bound;
        pattern.collect_capture_names(bound);
        std::vector<size_t> order;
        for (size_t k = 0; k < ids.size(); ++k) {
            if (std::find(bound.begin(), bound.end(), ids[k]) != bound.end()) order.push_back(k);
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
        auto sorted = std::make_shared<std::vector<std::string>>();
        std::vector<size_t> by_id(ids.size(), SIZE_MAX);
        for (size_t k = 0; k < order.size(); ++k) {
            sorted->push_back(ids[order[k]]);
            by_id[order[k]] = k;
        }
        const Names names = sorted->empty() ? Names{} : Names(std::move(sorted));
        std::vector<std::pair<uint16_t, size_t>> list_ids;
        if (keep_lists) {
            std::vector<std::string> list_names;
            pattern.collect_list_registers(list_names);
            for (const std::string& name : list_names) {
                auto id = register_id(ids, name);
                if (id && by_id[*id] != SIZE_MAX) list_ids.emplace_back(*id, by_id[*id]);
            }
        }
        std::vector<ResetMatch> reset;
        size_t next_reset = 0;
        if (pattern.mentions_reset_start()) {
            reset = reset_matches(pattern, input, tokens, 0, analyses.absent, ids, fields, knobs);
        }
        std::vector<Match> out(spans.size());
        uint64_t survivors = 0;
        for (size_t k = 0; k < spans.size(); ++k) {
            const Span want = spans[k];
            std::optional<State> best;
            if (pattern.mentions_reset_start()) {
                while (next_reset < reset.size() && !(reset[next_reset].span == want)) ++next_reset;
                if (next_reset == reset.size()) {
                    ADD_FAILURE() << "no \\K match reproduces a span";
                    return out;
                }
                best = std::move(reset[next_reset++].state);
            } else {
                const auto it = std::partition_point(tokens.begin(), tokens.end(),
                                                     [&](const token::Token& t) { return t.start < want.start; });
                const size_t t = static_cast<size_t>(it - tokens.begin());
                if (t < tokens.size()) {
                    best = preferred_at(pattern, input, tokens, tokens.size(), t, analyses.absent, ids, fields,
                                        survivors, knobs);
                }
                if (!best || best->pos <= t || tokens[best->pos - 1].end != want.end) {
                    ADD_FAILURE() << "no attempt reproduces the span (" << want.start << "," << want.end << ")";
                    return out;
                }
            }
            Match& m = out[k];
            m.start = want.start;
            m.end = want.end;
            if (names) {
                std::vector<Span> regs(names->size());
                for (size_t id = 0; id < ids.size(); ++id) {
                    if (by_id[id] == SIZE_MAX) continue;
                    if (auto got = best->registers.get(static_cast<uint16_t>(id))) {
                        regs[by_id[id]] = Span{static_cast<uint32_t>(got->first), static_cast<uint32_t>(got->second)};
                    }
                }
                m.regs = regs.size() <= 2 ? Regs::inline_of(regs) : Regs::shared_of(regs);
                m.names = names;
            }
            if (keep_lists && !list_ids.empty()) {
                RegisterLists lists;
                for (const auto& [id, place] : list_ids) lists.emplace_back(place, std::vector<Span>{});
                std::vector<const HistNode*> made;
                for (const HistNode* h = best->history.get(); h != nullptr; h = h->prev.get()) made.push_back(h);
                for (auto h = made.rbegin(); h != made.rend(); ++h) {
                    for (size_t e = 0; e < list_ids.size(); ++e) {
                        if (list_ids[e].first == (*h)->id) {
                            lists[e].second.push_back(Span{static_cast<uint32_t>((*h)->start),
                                                           static_cast<uint32_t>((*h)->end)});
                        }
                    }
                }
                m.lists = std::move(lists);
            }
        }
        return out;
    });
}

}  // namespace fixtures
