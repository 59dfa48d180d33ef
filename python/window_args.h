// The window arguments every scanning method takes (head=, tail=, lines=, unit=), turned into
// the byte window of the input that the scan reads.
#pragma once

#include "binding.h"
#include "scan/records.h"
#include "io/window.h"

namespace vesk_py {

struct WindowArgs {
    std::optional<uint64_t> head;
    std::optional<uint64_t> tail;
    std::optional<std::string_view> lines;
    std::string_view unit = "line";

    // Reads the four arguments from parameters head_at.. head_at + 3 of a call, in the order
    // head, tail, lines, unit; a wrong type raises the binding layer's error naming the argument.
    bool read(const Args& args, size_t head_at);
};

// Reads a record unit's name; a name the parser refuses raises ValueError "unit= {}" with its
// message, and so does a unit whose cutting needs a text-structure field not built yet.
std::optional<vesk::records::RecordUnit> unit_of(std::string_view name);

// A unit accepted by unit_of as the windows count it: lines by their line feeds, every other unit
// by the records it cuts a text into.
vesk::window::UnitCut unit_cut(vesk::records::RecordUnit unit);

// The byte window of `text` the arguments name, or none with ValueError set. Checks, in order:
// more than one of head, tail and lines; none of them (the whole text when the unit is exactly
// "line", else an error: the unit is not parsed then); the range text; the unit.
std::optional<vesk::window::ByteWindow> window_range(std::string_view text, const WindowArgs& args);

}  // namespace vesk_py
