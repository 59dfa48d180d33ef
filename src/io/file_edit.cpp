#include "io/file_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/utf8.h"
#include "io/encoding.h"

namespace vesk::files {

namespace {

// ---- Diff ----------------------------------------------------------------------------------

// The lines of a text, each with its line feed when it has one: only the last line of a text can
// lack it. A text ending in a line feed has no empty line after it; the empty text has none.
struct Lines {
    std::string_view text;
    std::vector<size_t> starts;  // one per line, then the text's size

    explicit Lines(std::string_view t) : text(t) {
        for (size_t i = 0; i < t.size(); ++i)
            if (i == 0 || t[i - 1] == '\n') starts.push_back(i);
        starts.push_back(t.size());
    }
    size_t count() const { return starts.size() - 1; }
    std::string_view line(size_t i) const { return text.substr(starts[i], starts[i + 1] - starts[i]); }
    // The line that holds byte `offset`, or count() at the text's end.
    size_t line_of(size_t offset) const {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end() - 1, offset) - starts.begin()) - 1;
    }
};

// One change: old lines [old_from, old_to) give way to new lines [new_from, new_to).
struct Change {
    size_t old_from, old_to, new_from, new_to;
};

// Segments of at most this many old lines times new lines are matched line by line (a table of
// that many cells); a larger one, where nearly every line changed anyway, is shown whole.
constexpr size_t kLineMatchCells = size_t{1} << 14;

// The changes between old lines [a, a_end) and new lines [b, b_end), both of a stretch between
// two lines no edit touched. Lines they share at either end are unchanged; so, in a small
// stretch, is every line of a longest common run of lines (a replacement that put a line feed
// into a line keeps the lines after it).
void add_changes(std::vector<Change>& out, const Lines& old_lines, const Lines& new_lines, size_t a, size_t a_end,
                 size_t b, size_t b_end) {
    while (a < a_end && b < b_end && old_lines.line(a) == new_lines.line(b)) ++a, ++b;
    while (a < a_end && b < b_end && old_lines.line(a_end - 1) == new_lines.line(b_end - 1)) --a_end, --b_end;
    if (a == a_end && b == b_end) return;
    const size_t n = a_end - a, m = b_end - b;
    if (n == 0 || m == 0 || n * m > kLineMatchCells) {
        out.push_back(Change{a, a_end, b, b_end});
        return;
    }
    // common[i][j]: the longest common run of old lines from a + i and new lines from b + j.
    std::vector<uint16_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](size_t i, size_t j) -> uint16_t& { return common[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = old_lines.line(a + i) == new_lines.line(b + j) ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                                                                       : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && old_lines.line(a + i) == new_lines.line(b + j)) {
            ++i, ++j;
            continue;
        }
        Change c{a + i, a + i, b + j, b + j};
        // Removed lines first, then added ones, until the two sides meet on a common line again.
        while (i < n || j < m) {
            if (i < n && j < m && old_lines.line(a + i) == new_lines.line(b + j)) break;
            if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) ++i;
            else ++j;
        }
        c.old_to = a + i;
        c.new_to = b + j;
        out.push_back(c);
    }
}

// Writes each line behind `prefix`, invalid UTF-8 as U+FFFD. A line without a final line feed
// (only a file's last one) gets one and the marker line after it, so `patch` keeps the file's
// ending as it is.
void write_lines(std::string& out, char prefix, const Lines& lines, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        std::string_view line = lines.line(i);
        const bool ended = !line.empty() && line.back() == '\n';
        if (ended) line.remove_suffix(1);
        out += prefix;
        if (utf8::is_valid(line)) out += line;
        else out += utf8::decode_lossy(line);
        out += ended ? "\n" : "\n\\ No newline at end of file\n";
    }
}

// A hunk header's range: the first line 1-based, or for an empty range the line before it.
std::string range(size_t from, size_t count) { return fmt::format("{},{}", count == 0 ? from : from + 1, count); }

}  // namespace

std::string unified_diff(std::string_view path, std::string_view text, std::span<const Edit> unsorted, size_t context) {
    if (unsorted.empty()) return {};
    std::vector<Edit> edits(unsorted.begin(), unsorted.end());
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    for (size_t i = 0; i < edits.size(); ++i)
        if (edits[i].start > edits[i].end || edits[i].end > text.size() || (i > 0 && edits[i].start < edits[i - 1].end))
            fatal("the edits of a diff overlap or lie outside their text");

    std::string changed;
    changed.reserve(text.size());
    size_t at = 0;
    for (const Edit& e : edits) {
        changed.append(text.substr(at, e.start - at));
        changed += e.replacement;
        at = e.end;
    }
    changed.append(text.substr(at));
    const Lines old_lines(text), new_lines(changed);

    // An old line no edit touches is the same line of the new text when the new text has a line
    // start where it lands: those lines pair up in order, and every line between two pairs is
    // changed. An insertion at the very end of a line without a line feed extends that line.
    std::vector<std::pair<size_t, size_t>> same;  // (old line, new line)
    size_t next = 0;                              // the first edit not wholly before the line
    long long shift = 0;                          // bytes the edits before the line added
    for (size_t l = 0; l < old_lines.count(); ++l) {
        const size_t s = old_lines.starts[l], e = old_lines.starts[l + 1];
        while (next < edits.size() && edits[next].end <= s) {
            shift += static_cast<long long>(edits[next].replacement.size()) -
                     static_cast<long long>(edits[next].end - edits[next].start);
            ++next;
        }
        const bool ended = text[e - 1] == '\n';
        if (next < edits.size() && (ended ? edits[next].start < e : edits[next].start <= e)) continue;
        const auto moved = static_cast<size_t>(static_cast<long long>(s) + shift);
        if (moved != 0 && changed[moved - 1] != '\n') continue;
        same.emplace_back(l, new_lines.line_of(moved));
    }
    same.emplace_back(old_lines.count(), new_lines.count());

    std::vector<Change> changes;
    size_t old_from = 0, new_from = 0;
    for (const auto& [old_to, new_to] : same) {
        add_changes(changes, old_lines, new_lines, old_from, old_to, new_from, new_to);
        old_from = old_to + 1;
        new_from = new_to + 1;
    }
    if (changes.empty()) return {};

    // Changes at most twice the context apart share a hunk, so no context line is shown twice
    // (halving the gap rather than doubling the context, which a huge context would overflow).
    std::string out = fmt::format("--- {}\n+++ {}\n", path, path);
    const auto near = [&](const Change& a, const Change& b) { return (b.old_from - a.old_to + 1) / 2 <= context; };
    for (size_t first = 0; first < changes.size();) {
        size_t last = first;
        while (last + 1 < changes.size() && near(changes[last], changes[last + 1])) ++last;
        const Change& f = changes[first];
        const Change& g = changes[last];
        const size_t before = std::min(context, f.old_from);
        const size_t after = std::min(context, old_lines.count() - g.old_to);
        const size_t old_start = f.old_from - before, new_start = f.new_from - before;
        const size_t old_end = g.old_to + after, new_end = g.new_to + after;
        out += fmt::format("@@ -{} +{} @@\n", range(old_start, old_end - old_start), range(new_start, new_end - new_start));
        size_t shown = old_start;
        for (size_t c = first; c <= last; ++c) {
            write_lines(out, ' ', old_lines, shown, changes[c].old_from);
            write_lines(out, '-', old_lines, changes[c].old_from, changes[c].old_to);
            write_lines(out, '+', new_lines, changes[c].new_from, changes[c].new_to);
            shown = changes[c].old_to;
        }
        write_lines(out, ' ', old_lines, shown, old_end);
        first = last + 1;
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
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Everything after this goes by names within the folder, so neither the temporary's name nor
    // its path grows with the original's: a name as long as the folder allows, at a depth as deep
    // as the system allows, is rewritten as any other. O_PATH: the folder need not be readable.
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return err(os_reason(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } close_dir{dir};
    struct stat st {};
    const bool exists = ::fstatat(dir, name.c_str(), &st, 0) == 0;
    // A name of our own beside the original, made with the mode a new file gets (0666 less the
    // process's mask); O_EXCL so nothing already there is ever written.
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = fmt::format(".vesk-{}-{}", static_cast<long>(::getpid()), attempt);
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 64)) return err(os_reason(errno));
    }
    const auto fail = [&](std::string reason) -> Result<Unit, std::string> {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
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
        ::unlinkat(dir, temp.c_str(), 0);
        return err(os_reason(e));
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return err(os_reason(e));
    }
    return Unit{};
}

}  // namespace vesk::files
