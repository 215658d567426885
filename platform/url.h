#pragma once
// URLs: file URLs made from paths, and URLs parsed from their text unchanged.
#include <string>

#include "platform/objects.h"

namespace platform {

class URLValue : public Value {
public:
    Kind kind() const override { return Kind::URL; }
    std::string class_name() const override { return "NSURL"; }
    Text description() const override { return string; }
    bool equals(const Value& other) const override;

    bool is_file_url() const;
    // The path part, percent escapes decoded, without a trailing "/" (except
    // the root). Empty when the URL has no path.
    Text path() const;

    Text string;                    // the absolute string, as made or given
    std::string scheme;             // lower-cased; empty for a relative URL
    std::string encoded_path;       // still percent-escaped
};

namespace url {

// The path a file URL is made for: a relative one is taken from the current
// folder (and stays as it is when that is unknown).
Text absolute_path(TextView path);
// A file URL for a path; a relative path is taken from the current folder,
// and a folder's URL ends in "/" (as does one for a path ending in "/").
Object file_url_with_path(TextView path);
// The same for an absolute path as the kernel's bytes, by a caller that knows
// whether it names a folder: nothing is looked up or converted.
Object file_url_with_fs_path(std::string_view path, bool is_directory);
// A URL from text, unchanged; absent for text that is not valid URL text.
Object url_with_string(TextView string);
// Text with every character that may not stand in a URL path escaped, "%"
// included, so that it reads back as itself.
Text escaped_path_text(TextView text);

}  // namespace url

}  // namespace platform
