// The single-pass core over the parts streams: a worker's cursor over shared parts, and the
// stream that owns a parallel lex.
#include "nfa/nfa_sim_impl.h"
#include "nfa/sig_parts.h"

namespace vesk::nfa {

// Compiles the simulation templates once for each of two stream types, so callers that see only a
// template's declaration can link against the code emitted here. The union run is one such user of
// the cursor set: with a `PartsCursor` it adds threads through `ThreadList::add` and tests tokens
// through `atom_matches`. There is no run-time logic or state here.
template void ThreadList::add<PartsCursor>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                           PartsCursor&, const AbsentLiterals&);
template std::optional<SlotValues> find_leftmost_ending<PartsCursor>(const Program&, std::string_view, PartsCursor&,
                                                                     size_t, const AbsentLiterals&, size_t, ThreadList&,
                                                                     ThreadList&, DeadRuns*, size_t);
// Instantiated for the cursor alone: a call with an `OwnedStream` needs its own line below, or the
// template's definition in view, to link.
template bool opening_accepts<PartsCursor>(const Program&, typed::ClockReading, std::string_view, PartsCursor&, size_t);
// The union run calls this for an Atom outside a word list, with every register still `UNSET` when
// it tests whether to seed an entry.
template bool atom_matches<PartsCursor>(const ast::Atom&, const Program&, typed::ClockReading, std::string_view,
                                        PartsCursor&, size_t, const size_t*, size_t);
template std::string_view bytes_between<PartsCursor>(std::string_view, PartsCursor&, size_t, size_t);
template engine::Regs resolve_captures<PartsCursor>(const Program&, const size_t*, size_t, PartsCursor&);

// Each signature must match its template's declaration, so a changed parameter has to be changed
// in both sets or this file stops compiling.
template void ThreadList::add<OwnedStream>(const Program&, size_t, const size_t*, size_t, size_t, std::string_view,
                                           OwnedStream&, const AbsentLiterals&);
template std::optional<SlotValues> find_leftmost_ending<OwnedStream>(const Program&, std::string_view, OwnedStream&,
                                                                     size_t, const AbsentLiterals&, size_t, ThreadList&,
                                                                     ThreadList&, DeadRuns*, size_t);
template bool atom_matches<OwnedStream>(const ast::Atom&, const Program&, typed::ClockReading, std::string_view,
                                        OwnedStream&, size_t, const size_t*, size_t);
template std::string_view bytes_between<OwnedStream>(std::string_view, OwnedStream&, size_t, size_t);
template engine::Regs resolve_captures<OwnedStream>(const Program&, const size_t*, size_t, OwnedStream&);

}  // namespace vesk::nfa
