#pragma once
// Many texts kept as bytes, back to back in a few large blocks: the Paths of
// a deep scan, a million of them, without an object or an allocation each.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

class PackedTexts {
public:
    void append(std::string_view bytes);
    // Appends all of `other`'s texts, taking its blocks; `other` is left empty.
    void splice(PackedTexts&& other);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The blocks, in order; a block holds whole texts, each a 4-byte length
    // (host order) and then its bytes. Read with next().
    std::size_t block_count() const { return blocks_.size(); }
    std::string_view block(std::size_t k) const { return {blocks_[k].data.get(), blocks_[k].used}; }
    // Lets go of one block once it has been read: a long list is then not
    // held twice while it is copied elsewhere.
    void release_block(std::size_t k) { blocks_[k] = Block{}; }

    // The text at `at` within a block, moving `at` past it.
    static std::string_view next(std::string_view block, std::size_t& at) {
        std::uint32_t length;
        std::memcpy(&length, block.data() + at, sizeof length);
        const std::string_view text = block.substr(at + sizeof length, length);
        at += sizeof length + length;
        return text;
    }

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };
    std::vector<Block> blocks_;
    std::size_t count_ = 0;
};

}  // namespace platform
