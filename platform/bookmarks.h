#pragma once
// Bookmark data: an item's absolute path and identity, sealed with an
// HMAC-SHA-256 under a key that only this application holds, so that data
// that is not ours, or was altered, never resolves.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/utf8.h"

namespace platform::bookmarks {

// The key lives in the application's container (settings::kBookmarkKeyFile):
// 32 random bytes, owner-only, made on first use.

// Data for the item at an absolute path (a final link followed); nullopt when
// there is no such item or the key cannot be had.
std::optional<std::vector<std::uint8_t>> make(TextView path);

struct Resolution {
    Text path;
    // The item at the path is no longer the one the data was made for.
    bool stale = false;
};
// Nullopt when the data is not ours, was altered, or its item is gone.
std::optional<Resolution> resolve(std::span<const std::uint8_t> data);

}  // namespace platform::bookmarks
