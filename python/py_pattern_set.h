// `vesk.PatternSet`: several patterns asked together over one input.
#pragma once

#include <memory>
#include <vector>

#include "binding.h"
#include "match.h"
#include "scan/pattern_set.h"

namespace vesk_py {

PyTypeObject* pattern_set_type();

// What a set object holds: the core set, shared read-only with every call and with whoever scans
// by it (a stream), and per member what its Match objects need.
struct PatternSetValue {
    std::shared_ptr<const vesk::pattern_set::PatternSet> set;
    std::vector<SharedParts> members;
};

// Whether the object is a PatternSet; false without an error.
bool is_pattern_set(PyObject* object);
const PatternSetValue& pattern_set_of(PyObject* self);

}  // namespace vesk_py
