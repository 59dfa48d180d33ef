/*
 * Fills one heap string up to CHUNK bytes, then anonymous mappings of CHUNK bytes each, adding one
 * when the last is full. Once a mapping exists the heap string takes no more, which keeps the text
 * in order. The object owns its mappings and unmaps them when destroyed.
 */
#include "base/chunked_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vesk::base {

ChunkedText::ChunkedText(ChunkedText&& other) noexcept
    : head_(std::move(other.head_)), mapped_(std::move(other.mapped_)), size_(std::exchange(other.size_, 0)) {
    other.mapped_.clear();
}

ChunkedText::~ChunkedText() {
    for (Mapped& m : mapped_) release(m);
}

// Clearing the pointer makes a second release of the same chunk do nothing.
void ChunkedText::release(Mapped& m) {
    if (m.data != nullptr) munmap(m.data, CHUNK);
    m.data = nullptr;
}

void ChunkedText::append(std::string_view text) {
    size_ += text.size();
    if (mapped_.empty()) {
        // The inner min keeps the unsigned subtraction from wrapping.
        const size_t fits = std::min(text.size(), CHUNK - std::min(head_.size(), CHUNK));
        head_.append(text.substr(0, fits));
        text.remove_prefix(fits);
    }
    while (!text.empty()) {
        if (mapped_.empty() || mapped_.back().used == CHUNK) {
            void* at = mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED) throw std::bad_alloc();
            mapped_.push_back(Mapped{static_cast<char*>(at), 0});
        }
        Mapped& m = mapped_.back();
        const size_t fits = std::min(text.size(), CHUNK - m.used);
        std::memcpy(m.data + m.used, text.data(), fits);
        m.used += fits;
        text.remove_prefix(fits);
    }
}

}  // namespace vesk::base
