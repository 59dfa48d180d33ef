// A long result text made in order and handed over a chunk at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

// A text written in order, in chunks: a short one stays one heap string; past CHUNK bytes each
// further chunk is a mapping of its own, given back to the system as soon as it is handed over. A
// result made whole and then copied into its final object is held twice at the copy, and freed
// heap blocks may stay resident, so the chunks of a long result are mapped rather than allocated.
class ChunkedText {
public:
    static constexpr size_t CHUNK = size_t{4} << 20;

    ChunkedText() = default;
    ChunkedText(ChunkedText&& other) noexcept;
    ChunkedText& operator=(ChunkedText&&) = delete;
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;
    ~ChunkedText();

    void append(std::string_view text);
    ChunkedText& operator+=(std::string_view text) {
        append(text);
        return *this;
    }
    // The chunks grow as they are written: no room is set aside for the whole.
    void reserve(size_t) {}
    size_t size() const { return size_; }

    // Each chunk in order (cut anywhere, even inside a character), read in place.
    template <class Read>
    void each(Read&& read) const {
        read(std::string_view(head_));
        for (const Mapped& m : mapped_) read(std::string_view(m.data, m.used));
    }
    // Each chunk in order (cut anywhere, even inside a character), handed to `take` and then
    // given back; the text is empty after.
    template <class Take>
    void drain(Take&& take) {
        take(std::string_view(head_));
        std::string().swap(head_);
        for (Mapped& m : mapped_) {
            take(std::string_view(m.data, m.used));
            release(m);
        }
        mapped_.clear();
        size_ = 0;
    }

private:
    struct Mapped {
        char* data = nullptr;
        size_t used = 0;
    };
    static void release(Mapped& m);

    std::string head_;
    std::vector<Mapped> mapped_;
    size_t size_ = 0;
};

}  // namespace vesk::base
