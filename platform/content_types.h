#pragma once
// Type identifiers of files: the content type that the desktop's MIME
// database gives (by name, sniffing the content only when the name says
// nothing), named by a table of uniform type identifiers of our own.
#include <optional>
#include <string_view>

#include "platform/utf8.h"

namespace platform::content_types {

// The type identifier of the item at `path`, a final link followed. Absent
// when nothing is there.
std::optional<Text> type_identifier_of_file(TextView path);

// The identifier of a MIME type: from the table, or for a type the table does
// not know a dynamic "dyn.a…" identifier spelt from the MIME type itself, so
// that two types never share one identifier.
Text type_identifier_for_mime_type(std::string_view mime_type);

}  // namespace platform::content_types
