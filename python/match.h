// The Python result objects of a scan: `Match` (one match, in the input's units and in bytes,
// with its text and register dict) and `Matches` (a scan's matches, handed out one at a time).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.h"
#include "engine/result.h"
#include "input.h"
#include "lang/ast.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "token/token.h"

namespace vesk_py {

using RegisterKinds = vesk::compiled::RegisterKinds;

// Made once per Pattern and shared by every Match of every call with it. The compiled pattern is
// held by reference count, so a match outlives the Pattern that made it without a copy.
struct CallShared {
    std::shared_ptr<const std::vector<std::string>> names;
    std::shared_ptr<const RegisterKinds> kinds;
    std::shared_ptr<const vesk::compiled::CompiledPattern> compiled;
};
// One pointer per match rather than three: a scan may make millions of matches.
using SharedParts = std::shared_ptr<const CallShared>;

struct RegisterRecord {
    std::string name;
    size_t start = 0;
    size_t end = 0;
    size_t byte_start = 0;
    size_t byte_end = 0;
};

struct MatchValue {
    std::vector<RegisterRecord> registers;
    vesk::engine::Match engine;
    // The input's object (which keeps its bytes alive) and type: the text is sliced from there
    // on first read, since most scans never read it and a slice a match is a copy and a cache
    // miss into the input.
    Ref source;
    Input::Kind kind = Input::Kind::Bytes;
    // The register dict, handed out as is so Python code may change it; made on first use when
    // the match binds no register, which spares a scan of many plain matches a dict each.
    mutable Ref captures;
    // The dict (borrowed), made empty when absent; null with the error set.
    PyObject* captures_dict() const;
    // The match's text in the input's type (borrowed), made once; null with the error set.
    PyObject* text() const;
    SharedParts shared;
    size_t start = 0;
    size_t end = 0;
    size_t byte_start = 0;
    size_t byte_end = 0;

    // The match in the input's units, its text and register dict in the input's type. Offsets
    // go through the call's one converter: start, end, then each register's start and end.
    static std::optional<MatchValue> of(const Input& input, Offsets& offsets, vesk::engine::Match m,
                                        const SharedParts& shared);
    // Fills a default-made value in place (a Match object's own); false with the error set.
    bool fill(const Input& input, Offsets& offsets, vesk::engine::Match m, const SharedParts& shared);

private:
    mutable Ref text_;
};

struct MatchesValue {
    std::vector<MatchValue> matches;
    size_t next = 0;
    BorrowFlag borrow;
};

PyTypeObject* match_type();
PyTypeObject* matches_type();

// New Python objects; nullptr with the error set.
PyObject* make_match(MatchValue value);
// A new Match object made in place from one engine match; nullptr with the error set.
PyObject* make_match_of(const Input& input, Offsets& offsets, vesk::engine::Match m, const SharedParts& shared);
PyObject* make_matches(std::vector<MatchValue> values);

// KeyError "no register named {}" with the name quoted; returns nullptr.
PyObject* no_register(std::string_view name);

}  // namespace vesk_py
