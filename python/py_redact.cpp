#include "py_redact.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/unicode.h"
#include "input.h"
#include "output/redact.h"
#include "pattern.h"
#include "py_rewrite.h"
#include "scan/shaping.h"
#include "window_args.h"

namespace vesk_py {

namespace {

using vesk::rewrite::Accessor;
using vesk::rewrite::Keep;

// The keep fields of a keep= text: comma-separated references, each trimmed; none with
// ValueError set at the first that does not read or that re-cases rather than slices.
std::optional<std::vector<Keep>> keeps_of(std::string_view text, std::span<const std::string> names) {
    std::vector<Keep> keeps;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view piece = vesk::unicode::trim(text.substr(from, comma - from));
        from = comma + 1;
        if (piece.empty()) continue;
        const size_t offset = static_cast<size_t>(piece.data() - text.data());
        auto read = vesk::rewrite::parse_field(piece, offset, names);
        if (read.is_err()) {
            raise_error(PyExc_ValueError,
                        fmt::format("keep= error at byte {}: {}", read.error().offset, read.error().message));
            return std::nullopt;
        }
        for (const Accessor& a : read->accessors) {
            if (a.kind != Accessor::Kind::Upper && a.kind != Accessor::Kind::Lower) continue;
            const std::string message =
                fmt::format("`:{}` transforms the text rather than slicing it, so it names nothing to keep in place",
                            a.kind == Accessor::Kind::Upper ? "upper" : "lower");
            raise_error(PyExc_ValueError, fmt::format("keep= error at byte {}: {}", offset, message));
            return std::nullopt;
        }
        keeps.push_back(Keep{std::move(read->accessors), std::move(read->field)});
    }
    return keeps;
}

}  // namespace

PyObject* p_redact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"redact",
                               {{"input", true},
                                {"keep", false, true},
                                {"mask", false, true},
                                {"head", false, true},
                                {"tail", false, true},
                                {"lines", false, true},
                                {"unit", false, true}}};
    Args a(sig);
    std::optional<std::string_view> keep_text;
    std::string_view mask_text;
    WindowArgs w;
    if (!a.parse(args, nargs, kwnames) || !a.opt_str(1, keep_text) || !a.str_or(2, "*", mask_text) || !w.read(a, 3))
        return nullptr;
    auto input = Input::of(a.raw(0));
    if (!input) return nullptr;
    auto window = window_range(input->bytes, w);
    if (!window) return nullptr;
    const SharedParts& shared = shared_of(self);
    std::vector<Keep> keeps;
    if (keep_text) {
        auto read = keeps_of(*keep_text, *shared->names);
        if (!read) return nullptr;
        keeps = std::move(*read);
    }
    std::optional<vesk::rewrite::Mask> mask = vesk::rewrite::Mask::parse(mask_text);
    if (!mask) return raise_error(PyExc_ValueError, "mask= the mask is empty; give a character or a token");

    const vesk::compiled::CompiledPattern& p = *shared->compiled;
    vesk::base::ChunkedText out = without_gil([&] {
        const std::string_view bytes = input->bytes.substr(window->start, window->end - window->start);
        // Masked runs are lexed under the pattern's own shapes and the library shapes it names.
        const vesk::custom::ShapeSet shapes = vesk::engine::shaping::working_set(p.tree, p.declared);
        // Each batch of edits is spliced in as it comes and the text made in pieces, so neither the
        // edits of the whole input nor a second whole copy of the result is held at once.
        vesk::base::ChunkedText chunked;
        size_t at = 0;
        vesk::rewrite::redact_in_batches(p, keeps, bytes, *mask, shapes, [&](std::vector<vesk::files::Edit>& batch) {
            at = splice_into(chunked, bytes, batch, at);
        });
        chunked.append(bytes.substr(at));
        return chunked;
    });
    return input->wrap_chunks(std::move(out));
}

}  // namespace vesk_py
