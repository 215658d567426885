#pragma once
// Reads property lists, XML and binary, from untrusted bytes: every size,
// offset and reference is checked against the input, nesting is bounded by
// kMaxNesting below the root, references that loop are refused, and no step
// recurses deeper than that bound or costs more than linear time.
//
// Values are read as Python's plistlib reads them (the reference reader
// other tools agree with). What it accepts but the object model cannot hold
// exactly (integers beyond 64 bits, nulls, keyed-archive identifiers) is left
// out and reported, so that the file is never written back without it.
#include <string_view>

#include "platform/objects.h"

namespace platform::property_list {

struct ReadResult {
    // The root, any kind; null when the bytes are not a property list, are
    // hostile, or nest deeper than allowed.
    Object root;
    // False when a value was left out because it has no exact object form.
    bool complete = true;
};

ReadResult read_property_list(std::string_view bytes);

}  // namespace platform::property_list
