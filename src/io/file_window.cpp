#include "io/file_window.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "token/byte_simd.h"

namespace vesk::window {

namespace {

using encoding::Encoding;

size_t doubled(size_t block) { return block > SIZE_MAX / 2 ? SIZE_MAX : block * 2; }

// The largest block the lines before a range are read in.
constexpr size_t kSkipBlock = size_t{256} << 10;

uint64_t line_feeds(std::string_view bytes) { return byte_simd::count_byte(bytes, '\n'); }

// The line-feed unit of a UTF-16 or UTF-32 encoding, and how many bytes a unit takes.
struct LineFeedUnit {
    std::array<char, 4> bytes{};
    size_t width = 0;
    size_t at = 0;  // where its 0A byte sits in the unit
    bool is(const char* p) const { return std::memcmp(p, bytes.data(), width) == 0; }
};

LineFeedUnit line_feed_unit(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16Le: return {{'\n', 0, 0, 0}, 2, 0};
        case Encoding::Utf16Be: return {{0, '\n', 0, 0}, 2, 1};
        case Encoding::Utf32Le: return {{'\n', 0, 0, 0}, 4, 0};
        case Encoding::Utf32Be: return {{0, 0, 0, '\n'}, 4, 3};
        case Encoding::Utf8: break;
    }
    return {{'\n', 0, 0, 0}, 1, 0};
}

// ---- Forward sources: the UTF-8 road reads raw bytes, the decoding road decoded text ----------
// `more(out, want)` appends about `want` bytes (fewer only at the end) and returns how many.

// Raw reads also note whether they met a zero byte (see `met_zero` of read_lines).
struct RawForward {
    const File& file;
    uint64_t offset;
    bool* met_zero;
    Result<size_t, IoError> more(std::string& out, size_t want) {
        Result<size_t, IoError> got = files::read_up_to(file, out, want, offset);
        if (got.is_err()) return got;
        offset += *got;
        if (met_zero && std::memchr(out.data() + out.size() - *got, 0, *got)) *met_zero = true;
        return got;
    }
};

// `want` counts raw bytes here, so the decoding road reads the blocks the raw road does.
struct DecodedForward {
    Decoding text;
    Result<size_t, IoError> more(std::string& out, size_t want) {
        const uint64_t from = text.offset();
        size_t total = 0;
        while (text.offset() - from < want) {
            Result<size_t, IoError> got = read_more(text, out);
            if (got.is_err()) return got;
            if (*got == 0) break;
            total += *got;
        }
        return total;
    }
};

// Reads on into `buf` until it holds n line feeds from its start, then cuts it just after the
// n-th; at the end of the text everything read stays. n = 0 empties it.
template <class Source>
Result<Unit, IoError> read_through_line(Source& source, std::string& buf, uint64_t n) {
    if (n == 0) {
        buf.clear();
        return Unit{};
    }
    uint64_t seen = 0;
    size_t searched = 0;
    size_t block = kFirstBlock;
    for (;;) {
        const std::string_view part = std::string_view(buf).substr(searched);
        if (std::optional<size_t> at = byte_simd::nth_byte(part, n - seen)) {
            buf.resize(searched + *at + 1);
            return Unit{};
        }
        seen += line_feeds(part);
        searched = buf.size();
        Result<size_t, IoError> got = source.more(buf, block);
        if (got.is_err()) return err(got.error());
        if (*got == 0) return Unit{};
        block = doubled(block);
    }
}

template <class Source>
Result<Unit, IoError> read_to_end(Source& source, std::string& buf) {
    for (size_t block = kFirstBlock;; block = doubled(block)) {
        Result<size_t, IoError> got = source.more(buf, block);
        if (got.is_err()) return err(got.error());
        if (*got == 0) return Unit{};
    }
}

// Head and Range of lines, read forward. Skipped lines are read and dropped a block at a time.
template <class Source>
Result<std::string, IoError> lines_forward(Source& source, const Select& select) {
    std::string buf;
    if (const Head* h = std::get_if<Head>(&select.part)) {
        Result<Unit, IoError> done = read_through_line(source, buf, h->n);
        if (done.is_err()) return err(done.error());
        return buf;
    }
    const Range& r = std::get<Range>(select.part);
    const uint64_t skip = r.from ? *r.from - 1 : 0;
    uint64_t seen = 0;
    // The skipped lines pass through one buffer that stops growing at kSkipBlock: it stays in
    // cache, however deep in the file the range begins.
    for (size_t block = kFirstBlock; seen < skip; block = std::min(doubled(block), kSkipBlock)) {
        buf.clear();
        Result<size_t, IoError> got = source.more(buf, block);
        if (got.is_err()) return err(got.error());
        if (*got == 0) return std::string();  // the text ends before the range begins
        if (std::optional<size_t> at = byte_simd::nth_byte(buf, skip - seen)) {
            buf.erase(0, *at + 1);
            break;
        }
        seen += line_feeds(buf);
    }
    Result<Unit, IoError> done = r.to ? read_through_line(source, buf, *r.to - skip) : read_to_end(source, buf);
    if (done.is_err()) return err(done.error());
    return buf;
}

// Head and Range of paragraphs, read forward: the records of everything read are recomputed after
// each doubling block, so the whole costs a constant factor of one pass. One record more than the
// limit is required, as the last may still be cut by the block's end.
template <class Source>
Result<std::string, IoError> paragraphs_forward(Source& source, const Select& select, const UnitCut& unit) {
    std::optional<uint64_t> limit;
    if (const Head* h = std::get_if<Head>(&select.part)) limit = h->n;
    else limit = std::get<Range>(select.part).to;
    std::string buf;
    std::vector<RecordSpan> records;
    if (!limit) {
        Result<Unit, IoError> done = read_to_end(source, buf);
        if (done.is_err()) return err(done.error());
        records = unit.records(buf);
    } else {
        for (size_t block = kFirstBlock;; block = doubled(block)) {
            Result<size_t, IoError> got = source.more(buf, block);
            if (got.is_err()) return err(got.error());
            records = unit.records(buf);
            if (*got == 0 || records.size() > *limit) break;
        }
    }
    const ByteWindow w = record_range(buf, select, records);
    buf.erase(w.end);
    buf.erase(0, w.start);
    return buf;
}

// The start of the block before `end`, `block` bytes earlier but never before the content start,
// on a unit boundary counted from the content start.
uint64_t block_start(uint64_t content_start, uint64_t end, size_t block, size_t width) {
    const uint64_t start = end - content_start > block ? end - block : content_start;
    return content_start + (start - content_start) / width * width;
}

// Joins blocks read backward (the last-read, earliest block is at the back).
std::string join_backward(std::vector<std::string>& blocks) {
    size_t total = 0;
    for (const std::string& b : blocks) total += b.size();
    std::string out;
    out.reserve(total);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) out += *it;
    return out;
}

// Tail of lines over raw units: line feeds are counted only where a whole line-feed unit stands on
// a unit boundary, so a character such as U+0A0D is never taken for one. UTF-8 is the case of
// one-byte units. The window's raw bytes, from just after the line feed found to the end.
Result<std::string, IoError> tail_lines_raw(const File& file, uint64_t content_start, uint64_t n,
                                            const LineFeedUnit& lf, bool* met_zero) {
    const uint64_t end = content_start + (file.size > content_start ? file.size - content_start : 0) / lf.width * lf.width;
    if (end == content_start || n == 0) return std::string();
    std::string last;
    Result<Unit, IoError> read = files::read_exact_at(file, last, lf.width, end - lf.width);
    if (read.is_err()) return err(read.error());
    const uint64_t target = lf.is(last.data()) && n < UINT64_MAX ? n + 1 : n;

    std::vector<std::string> blocks;
    uint64_t seen = 0;
    uint64_t hi = end;
    for (size_t block = kFirstBlock;; block = doubled(block)) {
        const uint64_t lo = block_start(content_start, hi, block, lf.width);
        std::string chunk;
        read = files::read_exact_at(file, chunk, static_cast<size_t>(hi - lo), lo);
        if (read.is_err()) return err(read.error());
        if (met_zero && chunk.find('\0') != std::string::npos) *met_zero = true;
        if (lf.width == 1) {
            if (std::optional<size_t> at = byte_simd::nth_byte_back(chunk, target - seen)) {
                chunk.erase(0, *at + 1);
                blocks.push_back(std::move(chunk));
                break;
            }
            seen += line_feeds(chunk);
        } else {
            size_t from = chunk.size();
            bool found = false;
            while (from > 0) {
                const void* hit = memrchr(chunk.data(), '\n', from);
                if (!hit) break;
                const size_t i = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data());
                from = i;
                if (i < lf.at || (i - lf.at) % lf.width != 0 || !lf.is(chunk.data() + i - lf.at)) continue;
                if (++seen == target) {
                    chunk.erase(0, i - lf.at + lf.width);
                    found = true;
                    break;
                }
            }
            if (found) {
                blocks.push_back(std::move(chunk));
                break;
            }
        }
        blocks.push_back(std::move(chunk));
        if (lo == content_start) break;
        hi = lo;
    }
    return join_backward(blocks);
}

// Tail of paragraphs: raw blocks read backward, the text of everything read recomputed after each
// one. Until the bytes reach the content start their first line may be cut, so it is skipped; the
// read stops once more than n records stand after it, or exactly n whose first has a blank line
// before it (it is whole).
Result<std::string, IoError> tail_paragraphs(const File& file, uint64_t content_start, uint64_t n, Encoding encoding,
                                             const UnitCut& unit, bool* met_zero) {
    const size_t width = line_feed_unit(encoding).width;
    const uint64_t end = content_start + (file.size > content_start ? file.size - content_start : 0) / width * width;
    if (end == content_start || n == 0) return std::string();
    std::string raw;
    uint64_t lo = end;
    for (size_t block = kFirstBlock;; block = doubled(block)) {
        const uint64_t from = block_start(content_start, lo, block, width);
        std::string chunk;
        Result<Unit, IoError> read = files::read_exact_at(file, chunk, static_cast<size_t>(lo - from), from);
        if (read.is_err()) return err(read.error());
        if (met_zero && chunk.find('\0') != std::string::npos) *met_zero = true;
        chunk += raw;
        raw = std::move(chunk);
        lo = from;

        std::string decoded;
        if (encoding != Encoding::Utf8) decoded = encoding::decode_units(raw, encoding);
        const std::string_view text = encoding == Encoding::Utf8 ? std::string_view(raw) : std::string_view(decoded);
        const bool at_start = lo == content_start;
        size_t skip = 0;
        if (!at_start) {
            const size_t nl = text.find('\n');
            skip = nl == std::string_view::npos ? text.size() : nl + 1;
        }
        const std::string_view rest = text.substr(skip);
        const std::vector<RecordSpan> records = unit.records(rest);
        const bool whole_first = records.size() == n && records.front().start != 0;
        if (at_start || records.size() > n || whole_first) {
            const ByteWindow w = record_range(rest, Select{Tail{n}}, records);
            return std::string(rest.substr(w.start, w.end - w.start));
        }
    }
}

Result<std::string, IoError> whole_road(const File& file, const Select& select, const UnitCut& unit) {
    Result<std::string, IoError> bytes = files::read_rest(file, 0);
    if (bytes.is_err()) return err(bytes.error());
    return whole(std::move(*bytes), select, unit);
}

// Whether the file ends where its reported size says, so that a tail may be read backward from
// there. Files of /proc report 0, files of /sys a page whatever they hold, and any file may grow
// after it was opened: those are read to their real end, as a whole read does. An error here is
// left for the read that follows to meet.
bool size_holds(const File& file) {
    if (file.size == 0) return false;
    char past = 0;
    Result<size_t, IoError> got = files::read_at(file, &past, 1, file.size);
    return got.is_err() || *got == 0;
}

// A tail read backward, or the whole road when the file does not hold what its size says (it
// ends before it, or past it).
template <class Backward>
Result<std::string, IoError> tail_or_whole(const File& file, const Select& select, const UnitCut& unit,
                                           Backward backward) {
    if (!size_holds(file)) return whole_road(file, select, unit);
    Result<std::string, IoError> window = backward();
    if (window.is_err() && window.error().kind == IoError::Kind::UnexpectedEnd) return whole_road(file, select, unit);
    return window;
}

}  // namespace

Result<std::string, IoError> read_lines(const File& file, uint64_t content_start, const Select& select,
                                        bool* met_zero) {
    if (const Tail* t = std::get_if<Tail>(&select.part))
        return tail_lines_raw(file, content_start, t->n, line_feed_unit(Encoding::Utf8), met_zero);
    RawForward source{file, content_start, met_zero};
    return lines_forward(source, select);
}

Result<std::string, IoError> read_paragraphs(const File& file, uint64_t content_start, const Select& select,
                                             const UnitCut& unit, bool* met_zero) {
    if (const Tail* t = std::get_if<Tail>(&select.part))
        return tail_paragraphs(file, content_start, t->n, Encoding::Utf8, unit, met_zero);
    RawForward source{file, content_start, met_zero};
    return paragraphs_forward(source, select, unit);
}

std::string whole(std::string bytes, const Select& select, const UnitCut& unit) {
    std::string text = encoding::decode(std::move(bytes));
    const ByteWindow w = range_of(text, select, unit);
    text.erase(w.end);
    text.erase(0, w.start);
    return text;
}

Result<std::string, IoError> read_window(const File& file, const Select& select, const UnitCut& unit) {
    std::string first;
    Result<size_t, IoError> got = files::read_up_to(file, first, 4, 0);
    if (got.is_err()) return err(got.error());
    const encoding::Mark mark = encoding::declared(first);
    if (unit.road == UnitCut::Road::Other) return whole_road(file, select, unit);
    const bool lines = unit.road == UnitCut::Road::Line;

    const Tail* tail = std::get_if<Tail>(&select.part);
    if (mark.encoding == Encoding::Utf8) {
        // A zero byte in what looked like UTF-8 is most likely BOM-less UTF-16: only the whole
        // file tells, so it is read whole and recognised. Every byte read is asked, not only the
        // window's: UTF-16 read as bytes has other lines and paragraphs, and its window can come
        // out empty where the text's is not.
        bool met_zero = false;
        auto read = [&] {
            return lines ? read_lines(file, mark.mark_len, select, &met_zero)
                         : read_paragraphs(file, mark.mark_len, select, unit, &met_zero);
        };
        Result<std::string, IoError> window = tail ? tail_or_whole(file, select, unit, read) : read();
        if (window.is_err() || !met_zero) return window;
        return whole_road(file, select, unit);
    }
    if (tail) {
        return tail_or_whole(file, select, unit, [&]() -> Result<std::string, IoError> {
            if (!lines) return tail_paragraphs(file, mark.mark_len, tail->n, mark.encoding, unit, nullptr);
            Result<std::string, IoError> raw =
                tail_lines_raw(file, mark.mark_len, tail->n, line_feed_unit(mark.encoding), nullptr);
            if (raw.is_err()) return raw;
            return encoding::decode_units(*raw, mark.encoding);
        });
    }
    DecodedForward source{Decoding(file, mark.mark_len, mark.encoding)};
    return lines ? lines_forward(source, select) : paragraphs_forward(source, select, unit);
}

// ---- The decoding reader ---------------------------------------------------------------------

Result<size_t, IoError> Decoding::read(char* dst, size_t len) {
    if (len == 0) return size_t{0};
    while (handed_ == decoded_.size()) {
        if (at_end_) return size_t{0};
        decoded_.clear();
        handed_ = 0;
        Result<size_t, IoError> got = files::read_up_to(file_, carry_, kFirstBlock, offset_);
        if (got.is_err()) return err(got.error());
        offset_ += *got;
        if (*got == 0) {
            // What is left: a lone odd byte or partial unit vanishes, a held-back high surrogate
            // becomes U+FFFD.
            at_end_ = true;
            decoded_ = encoding::decode_units(carry_, encoding_);
            carry_.clear();
            continue;
        }
        const bool wide = encoding_ == Encoding::Utf32Le || encoding_ == Encoding::Utf32Be;
        size_t whole = wide ? carry_.size() / 4 * 4 : carry_.size() / 2 * 2;
        if (!wide && whole >= 2) {
            const auto* p = reinterpret_cast<const unsigned char*>(carry_.data() + whole - 2);
            const uint16_t unit = encoding_ == Encoding::Utf16Le ? encoding::unit_le(p) : encoding::unit_be(p);
            if (unit >= 0xD800 && unit <= 0xDBFF) whole -= 2;  // its low half comes with the next read
        }
        decoded_ = encoding::decode_units(std::string_view(carry_).substr(0, whole), encoding_);
        carry_.erase(0, whole);
    }
    const size_t n = std::min(len, decoded_.size() - handed_);
    std::memcpy(dst, decoded_.data() + handed_, n);
    handed_ += n;
    return n;
}

Result<size_t, IoError> read_more(Decoding& text, std::string& out) {
    const size_t old = out.size();
    out.resize(old + kFirstBlock);
    Result<size_t, IoError> got = text.read(out.data() + old, kFirstBlock);
    out.resize(old + (got.is_ok() ? *got : 0));
    return got;
}

}  // namespace vesk::window
