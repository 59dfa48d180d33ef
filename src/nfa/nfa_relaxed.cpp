#include "nfa/nfa_relaxed.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "lang/nfa_analysis.h"

namespace vesk::nfa {

namespace {

using ast::Pattern;

// Counts past this unroll into programs longer than a check is worth; an open repetition of the
// body holds every pass count the count allows.
constexpr uint64_t LONGEST_KEPT_COUNT = 16;

std::optional<Pattern> loosen(const Pattern& p) {
    return std::visit(
        [&](const auto& n) -> std::optional<Pattern> {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty> || std::is_same_v<N, Pattern::Atom> ||
                          std::is_same_v<N, Pattern::Guard>) {
                return Pattern(n);
            } else if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                // An anchor takes no token: one the single pass cannot run becomes nothing, which
                // only lets more through.
                if (needs_set_engine_unless(p, false, true)) return Pattern(Pattern::Empty{});
                return Pattern(n);
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                // A look takes no token either, whichever way it points or whether it is negated.
                return Pattern(Pattern::Empty{});
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Atomic>) {
                // Nothing reads the registers (checked before), and an atomic group's outcome is one
                // of its body's.
                return loosen(*n.sub);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                std::vector<Pattern> items;
                items.reserve(n.items.size());
                for (const Pattern& i : n.items) {
                    std::optional<Pattern> l = loosen(i);
                    if (!l) return std::nullopt;
                    items.push_back(std::move(*l));
                }
                // Every branch's matches are among an ordered choice's, whichever the pattern
                // prefers or commits to.
                if constexpr (std::is_same_v<N, Pattern::Alt>)
                    return Pattern(Pattern::Alt(std::move(items), ast::AltMode::First));
                else
                    return Pattern(Pattern::Concat{std::move(items)});
            } else if constexpr (std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt>) {
                std::optional<Pattern> sub = loosen(*n.sub);
                if (!sub) return std::nullopt;
                return Pattern(N{bytepat::Box<Pattern>(std::move(*sub)), n.greed});
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                std::optional<Pattern> sub = loosen(*n.sub);
                if (!sub) return std::nullopt;
                const std::optional<uint64_t> most = n.effective_max();
                if (n.min <= LONGEST_KEPT_COUNT && most && *most <= LONGEST_KEPT_COUNT)
                    return Pattern(Pattern::Repeat{bytepat::Box<Pattern>(std::move(*sub)), n.min, n.max, n.greed});
                if (most && *most == 0) return Pattern(Pattern::Empty{});
                if (n.min == 0) return Pattern(Pattern::Star{bytepat::Box<Pattern>(std::move(*sub)), n.greed});
                return Pattern(Pattern::Plus{bytepat::Box<Pattern>(std::move(*sub)), n.greed});
            } else {
                // Balanced, field and edit groups: their outcomes are not a plain body's.
                return std::nullopt;
            }
        },
        p.node);
}

}  // namespace

std::optional<Relaxed> relaxed(const ast::Pattern& pattern) {
    // A resume anchor reads where the call's walk began, which the copy's own walk may not share.
    if (pattern.reads_a_register() || pattern.mentions_resume()) return std::nullopt;
    std::optional<Pattern> loose = loosen(pattern);
    if (!loose) return std::nullopt;
    std::optional<Program> program = compile_runnable(*loose);
    if (!program) return std::nullopt;
    return Relaxed{std::move(*loose), std::move(*program)};
}

}  // namespace vesk::nfa
