// The names the set engine reads from the engine floor below it: the analyses' fields an attempt
// steers by, the leaf tests it shares with the single-pass engine, and the results it returns.
#pragma once

#include "engine/analysis_fields.h"
#include "engine/leaf_test.h"
#include "engine/result.h"
#include "engine/token_tests.h"

namespace vesk::set_engine {

using engine::AnalysisFields;
using engine::AnchorFields;
using engine::ContextReading;
using engine::EntrySteering;
using engine::PairView;
using engine::RelationReadings;
using engine::RelationView;
using engine::SpectralSignature;
using engine::SpectralView;

using engine::leaf_magnitude;
using engine::leaf_magnitude_holds;
using engine::leaf_matches;
using engine::LeafToken;

using engine::byte_class_matches;
using engine::register_eq_matches;
using engine::within_edits;
using engine::word_list_accepts;

using engine::Match;
using engine::Names;
using engine::RegisterLists;
using engine::Regs;
using engine::Span;

}  // namespace vesk::set_engine
