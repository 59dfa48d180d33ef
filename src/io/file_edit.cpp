#include "io/file_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/utf8.h"
#include "io/encoding.h"
#include "io/listing.h"

namespace vesk::files {

namespace {

// ---- Diff ----------------------------------------------------------------------------------

struct Hunk {
    size_t first = 0, last = 0;  // changed lines, 0-based, inclusive
    size_t begin = 0, end = 0;   // its edits, as indexes into the sorted list
};

void write_lines(std::string& out, char prefix, std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        out += prefix;
        if (utf8::is_valid(line)) out += line;
        else out += utf8::decode_lossy(line);
        out += '\n';
    }
}

}  // namespace

std::string unified_diff(std::string_view path, std::string_view text, std::span<const Edit> unsorted, size_t context) {
    if (unsorted.empty()) return {};
    std::vector<Edit> edits(unsorted.begin(), unsorted.end());
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    for (size_t i = 0; i < edits.size(); ++i)
        if (edits[i].start > edits[i].end || edits[i].end > text.size() || (i > 0 && edits[i].start < edits[i - 1].end))
            fatal("the edits of a diff overlap or lie outside their text");

    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    const size_t lines = text.empty() ? 0 : starts.size() - (text.back() == '\n' ? 1 : 0);
    const size_t last_line = lines == 0 ? 0 : lines - 1;
    const auto line_of = [&](size_t offset) {
        const size_t line = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
        return std::min(line, last_line);
    };
    const auto line_start = [&](size_t line) { return line < starts.size() ? starts[line] : text.size(); };
    // A line's text without its line feed.
    const auto line_text = [&](size_t line) {
        const size_t from = starts[line];
        size_t to = line + 1 < starts.size() ? starts[line + 1] : text.size();
        if (to > from && text[to - 1] == '\n') --to;
        return text.substr(from, to - from);
    };
    const size_t reach = 2 * context + 1;

    std::vector<Hunk> hunks;
    for (size_t i = 0; i < edits.size(); ++i) {
        const size_t first = line_of(edits[i].start);
        const size_t last = edits[i].end > edits[i].start ? line_of(edits[i].end - 1) : first;
        if (!hunks.empty() && first <= hunks.back().last + reach) {
            hunks.back().last = std::max(hunks.back().last, last);
            hunks.back().end = i + 1;
        } else {
            hunks.push_back(Hunk{first, last, i, i + 1});
        }
    }

    std::string out = fmt::format("--- {}\n+++ {}\n", path, path);
    long long shift = 0;  // lines the hunks so far added, less those they removed
    std::string changed;
    for (const Hunk& h : hunks) {
        const size_t first_shown = h.first > context ? h.first - context : 0;
        const size_t after_end = std::min(lines, h.last + context + 1);
        const size_t from = line_start(h.first), to = line_start(h.last + 1);
        const std::string_view old_text = text.substr(from, to - from);
        changed.clear();
        size_t at = from;
        for (size_t i = h.begin; i < h.end; ++i) {
            changed.append(text.substr(at, edits[i].start - at));
            changed += edits[i].replacement;
            at = edits[i].end;
        }
        changed.append(text.substr(at, to - at));
        const size_t old_count = split_lines(old_text).size(), new_count = split_lines(changed).size();
        const size_t shown = (h.first - first_shown) + (after_end > h.last + 1 ? after_end - h.last - 1 : 0);
        const long long new_start = std::max(1LL, static_cast<long long>(first_shown) + 1 + shift);
        out += fmt::format("@@ -{},{} +{},{} @@\n", first_shown + 1, shown + old_count, new_start, shown + new_count);
        for (size_t l = first_shown; l < h.first; ++l) write_lines(out, ' ', line_text(l));
        write_lines(out, '-', old_text);
        write_lines(out, '+', changed);
        for (size_t l = h.last + 1; l < after_end; ++l) write_lines(out, ' ', line_text(l));
        shift += static_cast<long long>(new_count) - static_cast<long long>(old_count);
    }
    return out;
}

// ---- Re-encoding ---------------------------------------------------------------------------

namespace {

using encoding::Encoding;

uint32_t unit32(const unsigned char* q, bool le) {
    return le ? (uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24)
              : (uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24);
}

bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Walks the encoded bytes a character at a time, keeping the offset the decoder gave that
// character in the text, so text offsets map back to file bytes. Mirrors `encoding::decode_units`:
// an unpaired UTF-16 surrogate reads as U+FFFD, a UTF-32 value that is no scalar reads as nothing,
// and a partial final unit as nothing.
struct Walker {
    std::string_view bytes;
    Encoding encoding;
    size_t byte = 0;  // where the current character begins
    size_t text = 0;  // its offset in the decoded text

    struct Step {
        size_t bytes, text;
        bool partial = false;  // a final unit cut short: text written at the end goes before it
    };

    Step step() const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + byte;
        const size_t left = bytes.size() - byte;
        switch (encoding) {
            case Encoding::Utf8: return {1, 1};
            case Encoding::Utf16Le:
            case Encoding::Utf16Be: {
                if (left < 2) return {left, 0, true};
                const encoding::UnitReader read = encoding == Encoding::Utf16Le ? encoding::unit_le : encoding::unit_be;
                const uint32_t u = read(p);
                if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
                    const uint32_t v = read(p + 2);
                    if (v >= 0xDC00 && v <= 0xDFFF) return {4, 4};
                }
                if (is_surrogate(u)) return {2, 3};
                return {2, static_cast<size_t>(u < 0x80 ? 1 : u < 0x800 ? 2 : 3)};
            }
            case Encoding::Utf32Le:
            case Encoding::Utf32Be: {
                if (left < 4) return {left, 0, true};
                const uint32_t u = unit32(p, encoding == Encoding::Utf32Le);
                if (u > 0x10FFFF || is_surrogate(u)) return {4, 0};
                return {4, static_cast<size_t>(u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4)};
            }
        }
        return {left, 0};
    }

    // The byte where text offset `target` falls (the start of the character it falls inside).
    // Characters that read as no text at `target` stay after it unless `past_empty`.
    size_t seek(size_t target, bool past_empty) {
        if (encoding == Encoding::Utf8) {
            // Bytes and text coincide behind the mark.
            byte = std::min(bytes.size(), std::max(byte, target));
            text = byte;
            return byte;
        }
        while (byte < bytes.size()) {
            const Step s = step();
            if (s.partial) break;
            const bool before = s.text == 0 ? (past_empty ? text <= target : text < target) : text + s.text <= target;
            if (!before) break;
            byte += s.bytes;
            text += s.text;
        }
        return byte;
    }
};

void put16(std::string& out, uint32_t u, bool le) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (le) out += lo, out += hi;
    else out += hi, out += lo;
}

void put32(std::string& out, uint32_t u, bool le) {
    char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
                 static_cast<char>(u >> 24)};
    if (!le) std::reverse(b, b + 4);
    out.append(b, 4);
}

void encode_into(std::string& out, std::string_view utf8_text, Encoding encoding) {
    if (encoding == Encoding::Utf8) {
        out += utf8_text;
        return;
    }
    const bool le = encoding == Encoding::Utf16Le || encoding == Encoding::Utf32Le;
    const bool wide = encoding == Encoding::Utf32Le || encoding == Encoding::Utf32Be;
    for (size_t i = 0; i < utf8_text.size();) {
        const utf8::Decoded d = utf8::decode_one_lossy(utf8_text, i);
        i += d.len;
        const auto cp = static_cast<uint32_t>(d.cp);
        if (wide) {
            put32(out, cp, le);
        } else if (cp >= 0x10000) {
            put16(out, 0xD800 + ((cp - 0x10000) >> 10), le);
            put16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), le);
        } else {
            put16(out, cp, le);
        }
    }
}

}  // namespace

std::string encoded_edits(std::string_view raw, std::span<const Edit> edits) {
    Encoding enc = Encoding::Utf8;
    size_t mark = 0;
    const encoding::Reading reading = encoding::recognized(raw);
    if (const auto* d = std::get_if<encoding::Declared>(&reading)) enc = d->encoding, mark = d->mark_len;
    else if (const auto* u = std::get_if<encoding::Decoded>(&reading)) enc = u->encoding;

    std::string out;
    out.reserve(raw.size());
    out.append(raw.substr(0, mark));
    Walker walk{raw.substr(mark), enc};
    size_t at = 0;  // bytes behind the mark copied so far
    for (const Edit& e : edits) {
        if (e.start > e.end) fatal("an edit ends before it starts");
        const size_t start = walk.seek(e.start, true);
        if (start < at) fatal("the edits of a file are not in order");
        out.append(walk.bytes.substr(at, start - at));
        encode_into(out, e.replacement, enc);
        at = walk.seek(e.end, false);
    }
    out.append(walk.bytes.substr(at));
    return out;
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

std::string os_reason(int errnum) { return stdmsg::io_error(errnum); }

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
Result<Unit, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_reason(errno));
        }
        if (n == 0) return err(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Unit{};
}

}  // namespace

Result<Unit, std::string> replace_file(const std::string& path, std::string_view bytes) {
    if (path.find('\0') != std::string::npos) return err(os_reason(EINVAL));
    // Through a link the target is rewritten, as a write in place would; the link stays a link.
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A name of our own beside the original, made with the mode a new file gets (0666 less the
    // process's mask); O_EXCL so nothing already there is ever written. The name is short and
    // does not grow with the original's, so any name the folder allows can be rewritten.
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = fmt::format("{}.vesk-{}-{}", folder, static_cast<long>(::getpid()), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 64)) return err(os_reason(errno));
    }
    const auto fail = [&](std::string reason) -> Result<Unit, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return err(std::move(reason));
    };
    if (exists) {
        // Keep the owner where allowed (root rewriting another's file); otherwise the writer owns it.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not permitted: the writer keeps it */ }
        if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(os_reason(errno));
    }
    if (auto w = write_all(fd, bytes); w.is_err()) return fail(std::move(w.error()));
    if (::fsync(fd) != 0) return fail(os_reason(errno));
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return err(os_reason(e));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return err(os_reason(e));
    }
    return Unit{};
}

}  // namespace vesk::files
