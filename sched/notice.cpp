/*
 * Delivers a message to the sink held in SINK, or to stderr as one line when none is set. A
 * quoting helper makes raw bytes printable by walking them one UTF-8 sequence at a time, keeping
 * valid multi-byte sequences and escaping bad bytes and control characters. The panic throw and
 * the monotonic nanosecond clock used for timing sit beside them.
 */
#include "vantrel/notice.h"

#include <cstdio>
#include <ctime>

#include "vantrel/base.h"

namespace vantrel {

void fatal(const std::string& message) { throw Panic(message); }

uint64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace vantrel

namespace vantrel::notice {

std::atomic<Sink> SINK{nullptr};

void emit(const std::string& text) {
    if (Sink s = SINK.load(std::memory_order_acquire)) {
        s(text);
        return;
    }
    // The newline is joined on first so that a single fwrite carries the whole line and output
    // from several threads does not mix midway.
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8_len(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    if (n == 2 && b < 0xC2) return 0;
    auto b1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    // After 0xE0 a low second byte would be an overlong form; after 0xED a high one would encode a
    // surrogate.
    if (n == 3 && ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0))) return 0;
    if (n == 4 && ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90) || b > 0xF4)) return 0;
    return n;
}
}  // namespace

std::string quote(std::string_view raw) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < raw.size();) {
        auto c = static_cast<unsigned char>(raw[i]);
        size_t n = utf8_len(raw, i);
        // Only the bad byte is escaped and the scan resumes at the next one, so 0xFF followed by a
        // gives \xffa.
        if (n == 0) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(raw.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 16) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += "}";
                } else {
                    out += char(c);
                }
        }
        ++i;
    }
    out += "\"";
    return out;
}

}  // namespace vantrel::notice
