#include "platform/packed_texts.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

namespace {

// Large enough that the blocks are few, small enough that one released block
// is soon reused. The first blocks are smaller: a scan made in parts has many
// short lists.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kFirstBlockSize = 4 * 1024;

}  // namespace

void PackedTexts::append(std::string_view bytes) {
    if (bytes.size() > UINT32_MAX) throw std::length_error("a text of more than 4 GiB");
    const std::uint32_t length = std::uint32_t(bytes.size());
    const std::size_t need = sizeof length + bytes.size();
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
        // Each block twice the last, up to the full size; a text longer than
        // that gets a block of its own.
        const std::size_t step = blocks_.empty() ? kFirstBlockSize : std::min(kBlockSize, 2 * blocks_.back().capacity);
        const std::size_t capacity = std::max(need, step);
        blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
    }
    Block& block = blocks_.back();
    std::memcpy(block.data.get() + block.used, &length, sizeof length);
    if (!bytes.empty()) std::memcpy(block.data.get() + block.used + sizeof length, bytes.data(), bytes.size());
    block.used += need;
    ++count_;
}

void PackedTexts::splice(PackedTexts&& other) {
    if (blocks_.empty()) {
        blocks_ = std::move(other.blocks_);
    } else {
        blocks_.reserve(blocks_.size() + other.blocks_.size());
        for (Block& block : other.blocks_) blocks_.push_back(std::move(block));
    }
    count_ += other.count_;
    other.blocks_.clear();
    other.count_ = 0;
}

}  // namespace platform
