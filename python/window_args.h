// The window arguments every scanning method takes (head=, tail=, lines=, unit=), turned into
// the byte window of the input that the scan reads.
#pragma once

#include "binding.h"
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

// What a window counts in. Lines for now: record units (paragraphs, periods, seams...) come with
// the record readers, which then give the window through window::record_range over their records.
enum class Unit : uint8_t { Line };

// Reads a record unit's name; a name that cannot be counted raises ValueError "unit= {}".
std::optional<Unit> unit_of(std::string_view name);

// The byte window of `text` the arguments name, or none with ValueError set. Checks, in order:
// more than one of head, tail and lines; none of them (the whole text when the unit is exactly
// "line", else an error: the unit is not parsed then); the range text; the unit.
std::optional<vesk::window::ByteWindow> window_range(std::string_view text, const WindowArgs& args);

}  // namespace vesk_py
