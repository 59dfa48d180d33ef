// The notice path: every scheduler diagnostic is one line sent to a replaceable sink, or to
// standard error when none is installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel::notice {

using Sink = void (*)(std::string_view text);

// Null until a host installs its own (the Python module installs a silent one).
extern std::atomic<Sink> SINK;

void emit(const std::string& text);

namespace detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
inline void append(std::string& out, bool b) { out.append(b ? "true" : "false"); }
template <class T>
    requires std::is_integral_v<T>
void append(std::string& out, T v) {
    out.append(std::to_string(v));
}
template <class T>
void append(std::string& out, const std::optional<T>& v) {
    if (v) {
        out.append("Some(");
        append(out, *v);
        out.append(")");
    } else {
        out.append("None");
    }
}
inline void fill(std::string& out, std::string_view tpl) { out.append(tpl); }
template <class A, class... Rest>
void fill(std::string& out, std::string_view tpl, const A& a, const Rest&... rest) {
    auto at = tpl.find("{}");
    if (at == std::string_view::npos) {
        out.append(tpl);
        return;
    }
    out.append(tpl.substr(0, at));
    append(out, a);
    fill(out, tpl.substr(at + 2), rest...);
}
}  // namespace detail

// Replaces each "{}" of the template by the next argument, in order.
template <class... Args>
std::string format(std::string_view tpl, const Args&... args) {
    std::string out;
    detail::fill(out, tpl, args...);
    return out;
}

// Text in double quotes with backslash escapes for quotes, backslashes, control characters and
// bytes that are not valid UTF-8 (as \xNN).
std::string quote(std::string_view raw);

}  // namespace vantrel::notice
