#include "platform/packed_texts.h"

#include <stdexcept>

namespace platform {

namespace {

// Large enough that the blocks are few, small enough that one released block
// is soon reused.
constexpr std::size_t kBlockSize = 256 * 1024;

}  // namespace

void PackedTexts::append(std::string_view bytes) {
    if (bytes.size() > UINT32_MAX) throw std::length_error("a text of more than 4 GiB");
    const std::uint32_t length = std::uint32_t(bytes.size());
    const std::size_t need = sizeof length + bytes.size();
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
        // A text longer than a block gets a block of its own.
        const std::size_t capacity = need > kBlockSize ? need : kBlockSize;
        blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    }
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, &length, sizeof length);
    if (!bytes.empty()) std::memcpy(block.data.get() + block.used + sizeof length, bytes.data(), bytes.size());
    block.used += need;
    ++count_;
}

}  // namespace platform
