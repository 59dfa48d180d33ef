// The set engine's scan and captures with test knobs (set_engine/set_knobs.h): the plain roads the
// engine's shortcuts are checked against, through the production entries with the knobs passed.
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
#include "set_engine/set_engine.h"
#include "set_engine/set_knobs.h"
#include "set_engine/set_scan.h"
#include "scan/set_road.h"

namespace fixtures {

// The knobs that turn the ordered walk off: the vectors answer every attempt.
inline vesk::set_engine::TestKnobs walk_off() { return vesk::set_engine::TestKnobs{.walk_off = true}; }

// The serial sweep's spans with the knobs.
inline std::vector<vesk::engine::Span> set_spans(const vesk::ast::Pattern& pattern, std::string_view text,
                                                 std::span<const vesk::token::Token> tokens,
                                                 const vesk::set_engine::TestKnobs& knobs) {
    return vesk::set_engine::scan_set_over(pattern, text, tokens, false, knobs);
}

// One match per span with the knobs, by `set_road::captures` itself.
inline std::vector<vesk::engine::Match> set_captures(const vesk::ast::Pattern& pattern, std::string_view input,
                                                     std::span<const vesk::token::Token> tokens,
                                                     std::span<const vesk::engine::Span> spans, bool keep_lists,
                                                     const vesk::set_engine::TestKnobs& knobs) {
    return vesk::engine::set_road::captures(pattern, input, tokens, spans, keep_lists, knobs);
}

}  // namespace fixtures
