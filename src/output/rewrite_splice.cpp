// Rewriting: the matches of a pattern found, their registers resolved only when the template reads
// them, the template rendered at each, and the renders spliced between the untouched stretches of
// the input. With many matches the render runs on the scheduler's workers.
#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

#include "base/panic.h"
#include "base/threads.h"
#include "output/rewrite.h"

namespace vesk::rewrite {

namespace {

using engine::Match;
using engine::Span;

constexpr const char* ITEM_ORDER_MSG = "a splice item starts before the previous one ends or lies outside its input";
constexpr const char* SPLICE_SIZE_MSG = "a rewritten text is larger than memory can address";

// What the splice reads of an item: its byte range, and how the template renders at it. A bare
// span carries no registers.
size_t start_of(const Span& s) { return s.start; }
size_t end_of(const Span& s) { return s.end; }
size_t start_of(const Match& m) { return m.start; }
size_t end_of(const Match& m) { return m.end; }
void render_at(const Template& t, const Span& s, std::string_view input, std::string& out) {
    render_span(t, s, input, out);
}
void render_at(const Template& t, const Match& m, std::string_view input, std::string& out) {
    render(t, m, input, out);
}

// Checks the items once, before anything is copied, and gives the bytes they cover in all.
template <class Item>
size_t covered_bytes(std::string_view input, std::span<const Item> items) {
    size_t previous_end = 0, covered = 0;
    for (const Item& item : items) {
        const size_t start = start_of(item), end = end_of(item);
        if (start < previous_end || start > end || end > input.size()) fatal(ITEM_ORDER_MSG);
        covered += end - start;
        previous_end = end;
    }
    return covered;
}

size_t checked_add(size_t a, size_t b) {
    if (b > std::numeric_limits<size_t>::max() - a) fatal(SPLICE_SIZE_MSG);
    return a + b;
}

size_t checked_mul(size_t a, size_t b) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) fatal(SPLICE_SIZE_MSG);
    return a * b;
}

// The stretch [from, to) of the input a splice writes: the whole input, or one slab's part of it.
struct Stretch {
    size_t from = 0;
    size_t to = std::string_view::npos;
};

// The gaps and the tail around the items within the stretch, each item's place written by `put(i)`.
template <class Item, class Out, class Put>
void join(std::string_view input, std::span<const Item> items, Out& out, Put put, Stretch stretch) {
    size_t at = stretch.from;
    for (size_t i = 0; i < items.size(); ++i) {
        if (start_of(items[i]) < at) fatal(ITEM_ORDER_MSG);
        out.append(input.substr(at, start_of(items[i]) - at));
        put(i);
        at = end_of(items[i]);
    }
    if (stretch.to < at) fatal(ITEM_ORDER_MSG);
    out.append(input.substr(at, stretch.to - at));
}

std::string literal_text(const Template& t) {
    std::string text;
    for (const Part& p : t.parts) text += std::get<part::Literal>(p).text;
    return text;
}

// One call site for the span and the match forms alike, so the scheduler keeps one record of how
// long a render leaf takes here whatever the items are.
using RenderOne = void (*)(const void* context, size_t index, std::string& out);

void render_buffers(std::span<std::string> buffers, size_t min_leaf, RenderOne render_one, const void* context) {
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(static_cast<uint32_t>(std::min<size_t>(buffers.size(), UINT32_MAX))),
        buffers, min_leaf, [&](uint64_t first, std::span<std::string> slice) {
            for (size_t j = 0; j < slice.size(); ++j) render_one(context, static_cast<size_t>(first) + j, slice[j]);
        });
}

template <class Item>
struct RenderContext {
    const Template* t;
    std::span<const Item> items;
    std::string_view input;

    static void one(const void* self, size_t i, std::string& out) {
        const auto* c = static_cast<const RenderContext*>(self);
        render_at(*c->t, c->items[i], c->input, out);
    }
};

template <class Item, class Out>
void splice_items_into(std::string_view input, std::span<const Item> items, const Template& t, size_t cpus, Out& out,
                       Stretch stretch = {}) {
    const size_t covered = covered_bytes(input, items);
    switch (splice_road(t, items.size(), cpus)) {
        case SpliceRoad::Constant: {
            const std::string r = literal_text(t);
            out.reserve(checked_add(input.size() - covered, checked_mul(items.size(), r.size())));
            join(
                input, items, out, [&](size_t) { out += r; }, stretch);
            return;
        }
        case SpliceRoad::Serial: {
            out.reserve(input.size());
            std::string rendered;
            join(
                input, items, out,
                [&](size_t i) {
                    rendered.clear();
                    render_at(t, items[i], input, rendered);
                    out += rendered;
                },
                stretch);
            return;
        }
        case SpliceRoad::Parallel: {
            std::vector<std::string> buffers(items.size());
            const RenderContext<Item> context{&t, items, input};
            render_buffers(buffers, splice_min_leaf(items.size(), cpus), &RenderContext<Item>::one, &context);
            size_t size = input.size() - covered;
            for (const std::string& b : buffers) size = checked_add(size, b.size());
            if (size > 0) out.reserve(size);
            join(
                input, items, out,
                [&](size_t i) {
                    out += buffers[i];
                    std::string().swap(buffers[i]);  // freed as soon as it is copied
                },
                stretch);
            return;
        }
    }
    fatal("a splice road outside its three");
}

template <class Item>
std::string splice_items(std::string_view input, std::span<const Item> items, const Template& t, size_t cpus) {
    std::string out;
    splice_items_into(input, items, t, cpus, out);
    return out;
}

// The matches as the template needs them: bare spans, or resolved with or without every binding.
// `input` is the call's input the spans were found in, whose lex the capture pass reads.
template <class Each>
auto with_items(const compiled::CompiledPattern& p, const Template& t, compiled::CallInput& input,
                std::span<const Span> spans, Each each) {
    if (!reads_registers(t)) return each(spans);
    const std::vector<Match> matches = compiled::captures(p, input, spans, reads_lists(t));
    return each(std::span<const Match>(matches));
}

}  // namespace

bool is_constant(const Template& t) {
    return std::all_of(t.parts.begin(), t.parts.end(),
                       [](const Part& p) { return std::holds_alternative<part::Literal>(p); });
}

bool reads_registers(const Template& t) {
    return std::any_of(t.parts.begin(), t.parts.end(), [](const Part& p) {
        return std::holds_alternative<part::Named>(p) || std::holds_alternative<part::Indexed>(p) ||
               std::holds_alternative<part::Every>(p);
    });
}

bool reads_lists(const Template& t) {
    return std::any_of(t.parts.begin(), t.parts.end(), [](const Part& p) {
        return std::holds_alternative<part::Indexed>(p) || std::holds_alternative<part::Every>(p);
    });
}

SpliceRoad splice_road(const Template& t, size_t items, size_t cpus) {
    if (is_constant(t)) return SpliceRoad::Constant;
    if (items < PARALLEL_SPLICE_FROM || cpus < 2) return SpliceRoad::Serial;
    return SpliceRoad::Parallel;
}

size_t splice_min_leaf(size_t items, size_t cpus) {
    const size_t per = 4 * std::max<size_t>(cpus, 1);
    return std::max<size_t>(64, (items + per - 1) / per);
}

std::string splice_with(std::string_view input, std::span<const Span> items, const Template& t, size_t cpus) {
    return splice_items(input, items, t, cpus);
}

std::string splice_with(std::string_view input, std::span<const Match> items, const Template& t, size_t cpus) {
    return splice_items(input, items, t, cpus);
}

std::string splice_parallel(std::string_view input, std::span<const Span> items, const Template& t) {
    return splice_items(input, items, t, threads::pool_width());
}

std::string splice_parallel(std::string_view input, std::span<const Match> items, const Template& t) {
    return splice_items(input, items, t, threads::pool_width());
}

std::string rewrite(const compiled::CompiledPattern& p, const Template& t, std::string_view input) {
    compiled::CallInput call(input);
    // A template that reads no register is spliced from the spans alone.
    if (!reads_registers(t)) call.scan_only();
    const std::vector<Span> spans = compiled::spans(p, call);
    return with_items(p, t, call, spans, [&](auto items) { return splice_parallel(input, items, t); });
}

base::ChunkedText rewrite_chunked(const compiled::CompiledPattern& p, const Template& t, std::string_view input) {
    base::ChunkedText chunked;
    if (reads_registers(t)) {
        // A long input's registers are read a slab at a time, each slab's matches spliced as they
        // come, rather than by a capture pass over a lex of the whole input.
        size_t at = 0;
        const bool slabbed = compiled::all_in_slabs(p, input, [&](compiled::AllMatches part) {
            const std::vector<Match> matches = std::move(part).into_matches();
            if (matches.empty()) return true;
            const size_t end = matches.back().end;
            splice_items_into(input, std::span<const Match>(matches), t, threads::pool_width(), chunked,
                              Stretch{at, end});
            at = end;
            return true;
        });
        if (slabbed) {
            chunked.append(input.substr(at));
            return chunked;
        }
    }
    compiled::CallInput call(input);
    // A template that reads no register is spliced from the spans alone.
    if (!reads_registers(t)) call.scan_only();
    const std::vector<Span> spans = compiled::spans(p, call);
    with_items(p, t, call, spans,
               [&](auto items) { splice_items_into(input, items, t, threads::pool_width(), chunked); });
    return chunked;
}

std::string rewrite_n(const compiled::CompiledPattern& p, const Template& t, std::string_view input, size_t n) {
    compiled::CallInput call(input);
    // A template that reads no register is spliced from the spans alone.
    if (!reads_registers(t)) call.scan_only();
    std::vector<Span> spans;
    if (n == 1) {
        // The first match alone: the search stops there instead of scanning the whole input.
        if (const std::optional<Span> first = compiled::first_span(p, input)) spans.push_back(*first);
    } else if (n > 0) {
        spans = compiled::spans(p, call);
        if (spans.size() > n) spans.resize(n);
    }
    return with_items(p, t, call, spans, [&](auto items) { return splice_parallel(input, items, t); });
}

std::vector<files::Edit> edits(const compiled::CompiledPattern& p, const Template& t, std::string_view input) {
    compiled::CallInput call(input);
    // A template that reads no register is spliced from the spans alone.
    if (!reads_registers(t)) call.scan_only();
    const std::vector<Span> spans = compiled::spans(p, call);
    return with_items(p, t, call, spans, [&](auto items) {
        std::vector<files::Edit> out;
        out.reserve(items.size());
        for (const auto& item : items) {
            files::Edit e;
            render_at(t, item, input, e.replacement);
            e.start = start_of(item);
            e.end = end_of(item);
            out.push_back(std::move(e));
        }
        return out;
    });
}

}  // namespace vesk::rewrite
