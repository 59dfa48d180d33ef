/*
 * Turns the paths given to a scan into an ordered list of sources plus messages, and tests single
 * files for binary content. `collect` builds the type matcher first, then takes the paths in turn:
 * "-" becomes standard input, a directory goes through `walk_directory`, and anything else that
 * exists is listed as named. Both add to one `Listing`, which `sort_sources` reorders at the end
 * if a sort was asked for. `binary_test` stands apart: it opens its file itself and shares only
 * the caller's buffer between calls.
 */
#include "io/listing.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stdmsg.h"
#include "base/utf8.h"
#include "io/walk.h"

namespace vesk::files {

std::string Source::name() const { return kind == Kind::Stdin ? std::string("-") : utf8::decode_lossy(path); }

Result<std::optional<file_types::Matcher>, std::string> file_types(const std::vector<std::string>& types,
                                                                   const std::vector<std::string>& types_not) {
    // The empty optional means no type filter; `collect` hands it to the walk as a null matcher.
    if (types.empty() && types_not.empty()) return std::optional<file_types::Matcher>{};
    auto m = file_types::build(types, types_not);
    if (!m) return err(std::move(m.error()));
    return std::optional<file_types::Matcher>(std::move(m.value()));
}

bool component_less(std::string_view a, std::string_view b) {
    // A "/" ends a component, so it sorts before every byte a name can hold: comparing the paths
    // with "/" lowest is comparing their components in turn, a shorter component first. Only the
    // first differing byte needs that reading.
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // Paths of one walk share long prefixes: skip equal bytes eight at a time.
    for (; i + 8 <= n; i += 8) {
        // Copied with memcpy because the bytes at `i` need not be aligned for a 64-bit load; the
        // loop bound keeps both reads inside the shorter path.
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            // The lowest set bit of the XOR lies in the first differing byte: bit 19 gives 19 / 8
            // = 2, so `i` moves on two bytes and the loop below stops there at once.
            i += static_cast<size_t>(std::countr_zero(x ^ y)) / 8;  // little-endian: lowest byte first
            break;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    // One path is a prefix of the other, or they are equal; equal paths give false, as a sort's
    // ordering requires.
    if (i == n) return a.size() < b.size();
    // Adding 1 leaves rank 0 to "/" alone. For "d/a/b" and "d/a.txt" the ranks at index 3 are 0
    // and 47, so "d/a/b" comes first, where plain byte order would put "." (46) before "/" (47).
    const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    return rank(a[i]) < rank(b[i]);
}

// The views point into `text`, which must outlive them. A carriage return before a line feed stays
// in its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            // "a\nb\n" arrives here with `start` at 4, the size, and two lines, so nothing is
            // added; the empty text has no line yet and gets its one empty line.
            if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

namespace {

struct Time {
    int64_t secs = 0;
    uint32_t nanos = 0;
};

// Why a file has no time to sort by: its metadata could not be read, or the system has no such
// time for it.
struct NoTime {
    // True when the metadata call itself failed; `sort_sources` picks the wording of its message
    // by this.
    bool metadata = false;
    std::string why;
};

NoTime no_such_time(std::string why) { return NoTime{false, std::move(why)}; }
NoTime no_metadata(int errnum) { return NoTime{true, stdmsg::io_error(errnum)}; }

// The time a file is sorted by (none for the Path key), or the reason it has none.
Result<std::optional<Time>, NoTime> time_of(const std::string& path, SortKey key) {
    // The range check makes the narrowing to 32 bits lossless and lets seconds, then nanoseconds,
    // order two times correctly.
    auto checked = [](int64_t secs, int64_t nanos) -> Result<std::optional<Time>, NoTime> {
        if (nanos < 0 || nanos >= 1'000'000'000) return err(no_such_time("invalid timestamp"));
        return std::optional<Time>(Time{secs, static_cast<uint32_t>(nanos)});
    };
    // `stat` carries no creation time, so this key needs `statx`; with no flags it follows
    // symbolic links, as `stat` does below.
    if (key == SortKey::Created) {
        struct statx stx {};
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0) {
            const int e = errno;
            if (e == ENOSYS) return err(no_such_time("creation time is not available on this platform currently"));
            return err(no_metadata(e));
        }
        // The call can succeed without a creation time; only the returned mask tells whether the
        // field was filled in.
        if (!(stx.stx_mask & STATX_BTIME)) return err(no_such_time("creation time is not available for the filesystem"));
        return checked(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(no_metadata(errno));
    switch (key) {
        // Reached only after `stat` succeeded, so a file whose metadata cannot be read is reported
        // under the Path key too.
        case SortKey::Path: return std::optional<Time>{};
        case SortKey::Modified: return checked(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        case SortKey::Accessed: return checked(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        case SortKey::Created: break;
    }
    return std::optional<Time>{};
}

// Moves the sources into keyed records, sorts those and moves them back. A file without a time
// gets a message but stays in the list.
void sort_sources(std::vector<Source>& sources, const Sort& sort, std::vector<std::string>& errors) {
    struct Keyed {
        Source source;
        std::string name;  // the path's bytes, for the Path key (display names may coincide)
        std::optional<Time> time;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(sources.size());
    for (Source& s : sources) {
        Keyed k{std::move(s), {}, {}};
        if (k.source.kind == Source::Kind::File) {
            // Every file's metadata is read once, before the sort, whatever the key.
            auto t = time_of(k.source.path, sort.key);
            if (t) {
                k.time = *t;
            } else {
                const NoTime& no = t.error();
                errors.push_back(k.source.name() +
                                 (no.metadata ? ": cannot read its metadata to sort it: "
                                              : ": the system reports no such time to sort it by: ") +
                                 no.why);
            }
            if (sort.key == SortKey::Path) k.name = k.source.path;
        }
        keyed.push_back(std::move(k));
    }
    // Reversing swaps the operands rather than the finished list, so sources that compare equal
    // keep their listing order in both directions.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const bool a_in = a.source.kind == Source::Kind::Stdin, b_in = b.source.kind == Source::Kind::Stdin;
        if (a_in || b_in) return a_in && !b_in;  // standard input first, whatever the direction
        const Keyed& x = sort.reverse ? b : a;
        const Keyed& y = sort.reverse ? a : b;
        // Plain byte order, unlike `component_less`: here "d/a.txt" comes before "d/a/b".
        if (sort.key == SortKey::Path) return x.name < y.name;
        // A file with no time sorts before those that have one, hence last when reversed; two
        // without a time are equal.
        if (!x.time || !y.time) return !x.time && y.time;
        if (x.time->secs != y.time->secs) return x.time->secs < y.time->secs;
        return x.time->nanos < y.time->nanos;
    });
    for (size_t i = 0; i < keyed.size(); ++i) sources[i] = std::move(keyed[i].source);
}

void walk_directory(const std::string& root, const WalkOptions& options, const file_types::Matcher* types,
                    Listing& out) {
    walk::Overrides overrides;
    overrides.lines.root = root;
    // A glob that does not compile costs one message, and the others still apply.
    for (const std::string& g : options.globs)
        if (auto r = walk::add_override(overrides, g); !r)
            out.errors.push_back("glob " + stdmsg::debug_quote(g) + ": " + r.error().display());
    walk::Options opt;
    opt.hidden = options.hidden;
    opt.no_ignore = options.no_ignore;
    opt.overrides = options.globs.empty() ? nullptr : &overrides;
    opt.types = types;
    std::vector<std::string> kept;
    walk::Sink sink;
    sink.entry = [&](const walk::Entry& e) {
        // Symbolic links and special files met in the walk are dropped here, though `collect`
        // lists them when named directly. The path is copied because the walker reuses its buffer
        // for the next entry.
        if (e.kind == walk::Kind::File && e.name != ".vesk-index") kept.emplace_back(e.path);
    };
    sink.error = [&](std::string message) { out.errors.push_back(root + ": " + message); };
    walk::walk(root, opt, sink);
    // Directory reads come in no promised order. Sorting `kept` before appending it orders this
    // directory alone and leaves the sources of earlier paths where they are.
    std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return component_less(a, b); });
    for (std::string& p : kept) out.sources.push_back(Source::file(std::move(p)));
}

}  // namespace

Listing collect(const std::vector<std::string>& paths, const WalkOptions& options) {
    Listing out;
    auto types = file_types(options.types, options.types_not);
    if (!types) {
        out.errors.push_back(std::move(types.error()));
        return out;
    }
    // Points into `types`, which has to stay alive until the last walk is done.
    const file_types::Matcher* matcher = types->has_value() ? &**types : nullptr;
    for (const std::string& path : paths) {
        if (path == "-") {
            out.sources.push_back(Source::stdin_source());
            continue;
        }
        struct stat st {};
        // A NUL would end the C string early and name some other file, so such a path never
        // reaches `stat`. `stat` follows links, so a link to a directory is walked.
        if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk_directory(path, options, matcher, out);
            continue;
        }
        // Named directly: listed whatever it is, a dangling link included, if it exists at all.
        const int rc = path.find('\0') != std::string::npos ? (errno = EINVAL, -1) : ::lstat(path.c_str(), &st);
        if (rc != 0) {
            out.errors.push_back(path + ": " + stdmsg::io_error(errno));
            continue;
        }
        out.sources.push_back(Source::file(path));
    }
    // This sort spans the whole list, mixing the files of different paths, and its messages follow
    // those of the listing.
    if (options.sort) sort_sources(out.sources, *options.sort, out.errors);
    return out;
}

Result<Content, IoError> binary_test(const std::string& path, std::vector<char>& buf) {
    if (path.find('\0') != std::string::npos) return err(IoError::os(EINVAL));
    // Without blocking: a FIFO with no writer would hold `open` for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(IoError::os(errno));
    // Closes the descriptor on every return below, errors included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that would be read.
    if (::fstat(fd, &st) != 0) return err(IoError::os(errno));
    if (!S_ISREG(st.st_mode)) return Content::NotRegular;
    constexpr size_t kBlock = 65536;
    if (buf.size() < kBlock) buf.resize(kBlock);
    auto read_some = [&](char* dst, size_t len) -> Result<size_t, IoError> {
        for (;;) {
            const ssize_t n = ::read(fd, dst, len);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return err(IoError::os(errno));
        }
    };
    // The first bytes, until at least four have come or the file ended.
    size_t n = 0;
    // A read may return fewer bytes than asked for, and the longest mark tested below takes four.
    while (n < 4) {
        auto got = read_some(buf.data() + n, kBlock - n);
        if (!got) return err(got.error());
        if (*got == 0) break;
        n += *got;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    // FF FE also begins the little-endian UTF-32 mark, FF FE 00 00, so this test covers that one
    // too.
    const bool utf16_bom = n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
    if (n < 4) {
        // Only the first `n` bytes belong to this file; the rest of the buffer may be left over
        // from an earlier one.
        if (n == 0) return Content::Text;
        if (utf16_bom) return Content::Text;
        return std::memchr(b, 0, n) ? Content::Binary : Content::Text;
    }
    // Must come before the NUL search: the big-endian UTF-32 mark itself starts with two NUL
    // bytes.
    if (utf16_bom || (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)) return Content::Text;
    if (std::memchr(b, 0, n)) return Content::Binary;
    // Each block overwrites the last, which loses nothing since a single byte is sought. A text
    // file is read to its end, a binary one only to the block with its first NUL.
    for (;;) {
        auto got = read_some(buf.data(), kBlock);
        if (!got) return err(got.error());
        if (*got == 0) return Content::Text;
        if (std::memchr(buf.data(), 0, *got)) return Content::Binary;
    }
}

}  // namespace vesk::files
