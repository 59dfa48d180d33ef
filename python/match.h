// The Python result objects of a scan: `Match` (one match, in the input's units and in bytes,
// with its text and register dict) and `Matches` (a scan's matches, handed out one at a time).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// What every match of one call shares: the input's object and type, and the pattern's parts.
// Held once per call and counted by its matches, rather than copied into each: a scan may make
// millions of matches. Counted without atomics, as every holder is made and dropped with the
// interpreter lock held (like the Python references it holds).
struct MatchOrigin {
    // What keeps the input's bytes alive; null when nothing does, and each match's text is then
    // made at once.
    Ref source;
    Input::Kind kind = Input::Kind::Bytes;
    SharedParts shared;
    size_t holders = 0;
};

class OriginRef {
public:
    OriginRef() = default;
    explicit OriginRef(MatchOrigin* origin) : p_(origin) {
        if (p_) ++p_->holders;
    }
    OriginRef(const OriginRef& o) : OriginRef(o.p_) {}
    OriginRef(OriginRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    OriginRef& operator=(OriginRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~OriginRef() {
        if (p_ && --p_->holders == 0) delete p_;
    }
    const MatchOrigin* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    MatchOrigin* p_ = nullptr;
};

// What a match holds beyond its span, made only when it binds a register or is read: most
// matches of a large scan are counted or sliced by span and never need it.
struct MatchExtra {
    std::vector<RegisterRecord> registers;
    // The engine's match when it holds more than its span (registers, names, lists).
    std::optional<vesk::engine::Match> engine;
    // The register dict, handed out as is so Python code may change it.
    Ref captures;
    // The match's text, cut from the input on first read.
    Ref text;
};

// One call's matches in the making: the input, its one offset converter, and one origin per
// pattern whose matches it makes (a pattern set's members each have their own parts).
class MatchCall {
public:
    explicit MatchCall(const Input& input) : input_(input), offsets_(input) {}
    MatchCall(const MatchCall&) = delete;
    MatchCall& operator=(const MatchCall&) = delete;
    const Input& input() const { return input_; }
    Offsets& offsets() { return offsets_; }
    // The origin the matches of `shared` hold.
    const OriginRef& origin(const SharedParts& shared);

private:
    Input input_;
    Offsets offsets_;
    // The first pattern's origin sits here: a one-match call (a line's find) makes no map.
    const CallShared* first_shared_ = nullptr;
    OriginRef first_origin_;
    std::unordered_map<const CallShared*, OriginRef> origins_;
    // The last one asked for: a scan of one pattern asks for the same one for every match.
    const CallShared* last_shared_ = nullptr;
    const OriginRef* last_origin_ = nullptr;
};

// One match: its span in bytes and in the input's units (a span's offsets are 32-bit, as the
// engines' are), the call's origin, and what only some matches need, made on demand.
struct MatchValue {
    OriginRef origin;
    mutable std::unique_ptr<MatchExtra> extra;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t byte_start = 0;
    uint32_t byte_end = 0;

    Input::Kind kind() const { return origin->kind; }
    const SharedParts& shared() const { return origin->shared; }
    // The registers bound, in pattern order (none for a match that binds none).
    const std::vector<RegisterRecord>& registers() const;
    // The match as the engine reported it.
    vesk::engine::Match engine_match() const;
    // The dict (borrowed), made empty when absent; null with the error set.
    PyObject* captures_dict() const;
    // The match's text in the input's type (borrowed), made once; null with the error set.
    PyObject* text() const;

    // The match in the input's units, its text and register dict in the input's type. Offsets
    // go through the call's one converter: start, end, then each register's start and end.
    static std::optional<MatchValue> of(MatchCall& call, vesk::engine::Match m, const SharedParts& shared);
    // Fills a default-made value in place (a Match object's own); false with the error set.
    bool fill(MatchCall& call, vesk::engine::Match m, const SharedParts& shared);

private:
    MatchExtra& more() const;
    // The register dict, its texts cut from `in`; false with the error set.
    bool make_captures(const Input& in) const;
};
static_assert(sizeof(MatchValue) == 32, "a Match object is its header and four words: scans make millions");

// The matches of a scan not yet made, drawn a settled batch at a time as the iterator reaches
// them. It holds what the batches read: the input's object (which keeps the scanned bytes alive),
// the pattern's parts (which keep the compiled pattern alive) and the one call whose offset
// converter runs on from batch to batch.
struct PendingMatches {
    Ref input;
    SharedParts shared;
    // Where the scanned window starts in the input: the batches' offsets are the window's.
    size_t by = 0;
    std::unique_ptr<MatchCall> call;
    std::unique_ptr<vesk::compiled::MatchBatches> batches;
    // The batch being handed out and the next of its matches.
    vesk::compiled::AllMatches batch;
    size_t next = 0;
    size_t left() const { return batch.size() - next; }
};

struct MatchesValue {
    std::vector<MatchValue> matches;
    size_t next = 0;
    BorrowFlag borrow;
    // Null when every match is in `matches`.
    std::unique_ptr<PendingMatches> pending;
};

PyTypeObject* match_type();
PyTypeObject* matches_type();

// New Python objects; nullptr with the error set.
PyObject* make_match(MatchValue value);
// A new Match object made in place from one engine match; nullptr with the error set.
PyObject* make_match_of(MatchCall& call, vesk::engine::Match m, const SharedParts& shared);
PyObject* make_matches(std::vector<MatchValue> values);
// A Matches object that scans as it is read: `input` is the window's object, `by` where the
// scanned window starts in it.
PyObject* make_pending_matches(PendingMatches pending);

// KeyError "no register named {}" with the name quoted; returns nullptr.
PyObject* no_register(std::string_view name);

}  // namespace vesk_py
