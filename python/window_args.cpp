/*
 * Turns the head=, tail=, lines= and unit= arguments into one byte window of a text.
 * `WindowArgs::read` collects them, `window_range` settles which one selects, and `unit_of` and
 * `unit_cut` turn the unit's name into a way of counting.
 */
#include "window_args.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "base/stdmsg.h"

namespace vesk_py {

using vesk::window::ByteWindow;
using vesk::window::Select;

// The chain stops at the first argument that fails, so the error it raised is not overwritten by a
// later one.
bool WindowArgs::read(const Args& args, size_t head_at) {
    return args.opt_u64(head_at, head) && args.opt_u64(head_at + 1, tail) && args.opt_str(head_at + 2, lines) &&
           args.str_or(head_at + 3, "line", unit);
}

std::optional<vesk::records::RecordUnit> unit_of(std::string_view name) {
    auto parsed = vesk::records::RecordUnit::parse(name);
    if (parsed.is_err()) {
        raise_error(PyExc_ValueError, "unit= " + parsed.error());
        return std::nullopt;
    }
    return std::move(*parsed);
}

vesk::window::UnitCut unit_cut(vesk::records::RecordUnit unit) {
    using vesk::records::RecordUnit;
    using Road = vesk::window::UnitCut::Road;
    // Lines carry no cutting function; paragraphs and the other units supply one.
    if (std::holds_alternative<RecordUnit::Line>(unit.kind)) return {Road::Line, nullptr};
    if (std::holds_alternative<RecordUnit::Paragraph>(unit.kind)) return {Road::Paragraph, vesk::records::paragraphs};
    // The closure owns the unit, so the cut stays usable after this call's parameter is gone.
    return {Road::Other, [unit = std::move(unit)](std::string_view text) {
                return vesk::records::records(unit, text);
            }};
}

std::optional<ByteWindow> window_range(std::string_view text, const WindowArgs& args) {
    const int named = int(args.head.has_value()) + int(args.tail.has_value()) + int(args.lines.has_value());
    if (named > 1) {
        raise_error(PyExc_ValueError, "head=, tail= and lines= each name the part read; give one");
        return std::nullopt;
    }
    if (named == 0) {
        if (args.unit == "line") return ByteWindow{0, text.size()};
        raise_error(PyExc_ValueError,
                    fmt::format("unit={} names what head=, tail= and lines= count, and none was given",
                                vesk::stdmsg::debug_quote(args.unit)));
        return std::nullopt;
    }
    Select select;
    if (args.head) {
        // A zero is a given value too: the test above asks whether head= is present, not whether
        // it is nonzero.
        select = Select{vesk::window::Head{*args.head}};
    } else if (args.tail) {
        select = Select{vesk::window::Tail{*args.tail}};
    } else {
        auto parsed = Select::parse_range(*args.lines);
        if (parsed.is_err()) {
            raise_error(PyExc_ValueError, "lines= " + parsed.error());
            return std::nullopt;
        }
        select = *parsed;
    }
    // An empty unit here means `unit_of` has already set the Python error.
    std::optional<vesk::records::RecordUnit> unit = unit_of(args.unit);
    if (!unit) return std::nullopt;
    return vesk::window::range_of(text, select, unit_cut(std::move(*unit)));
}

}  // namespace vesk_py
