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
// 32 random bytes, made on first use by make(). It is used only when it is a
// regular file (not a link, FIFO or device) of this user's, mode 0600, of
// exactly that size; anything else there is left alone and counts as no key.

// Data for the item at an absolute path (a final link followed); nullopt when
// there is no such item or the key cannot be had.
std::optional<std::vector<std::uint8_t>> make(TextView path);

struct Resolution {
    Text path;
    // The item at the path is no longer the one the data was made for.
    bool stale = false;
};
// Nullopt when the data is not ours, was altered, its item is gone, or
// there is no usable key. Never makes a key: data made under a key that is
// missing now must not be judged by a new one.
std::optional<Resolution> resolve(std::span<const std::uint8_t> data);

// Why data does or does not resolve, for callers that keep bookmarks: only
// Gone and Stale say anything about the item; the other failures say the
// data cannot be judged, and it may resolve again once its key is back.
enum class Status { Resolves, Stale, Gone, NotOurs, KeyUnusable };
Status status(std::span<const std::uint8_t> data);
// The text scripts see for a status: "resolves", "stale", "gone", "not ours"
// or "key unusable".
const char* status_text(Status status);

}  // namespace platform::bookmarks
