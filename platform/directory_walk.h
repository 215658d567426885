#pragma once
// The deep walk below one folder.
//
// Every entry below the root is yielded once, never the root itself, each
// folder before its contents. Symbolic links are never followed: a link to a
// folder is an entry that is not a directory. Entries and folders that cannot
// be read are passed over and the walk goes on; a root that cannot be walked
// yields nothing. There is no depth limit: the walk keeps its own stack and a
// bounded number of open descriptors, so trees deeper than the descriptor
// limit and paths far longer than PATH_MAX are walked like any other.
//
// The directory flag comes from the directory entry itself; only where the
// file system gives no entry type is the entry looked up (without following
// a link). An entry whose type cannot be read is yielded as not a directory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace platform::directory_walk {

struct Options {
    // Names that begin with ".", and the names listed in the folder's own
    // ".hidden" file, are neither yielded nor entered (the shallow listing's
    // rule). ".hidden" is read only in folders that hold one.
    bool skip_hidden = false;
    // Packages are yielded but not entered.
    bool skip_package_contents = false;
    // With skip_hidden: hidden entries are yielded too, marked `hidden`, and
    // never entered, for callers that must know every name a folder holds.
    bool report_hidden = false;
    // Each entry carries its folder's device (one fstat per folder).
    bool folder_devices = false;
    // Test seam: behave as if the file system gave no entry types.
    bool ignore_entry_types = false;
};

struct Entry {
    std::string_view path;  // the full path, as the kernel's bytes
    std::string_view name;  // its last component, a view into `path`
    bool is_directory;
    bool hidden = false;          // only with report_hidden
    std::uint64_t inode = 0;      // from the folder's entry, without a lookup
    std::uint64_t device = 0;     // only with folder_devices
};

// A folder that the platform presents as one document: on Linux, one whose
// name ends in ".app", ".bundle", ".framework", ".plugin" or ".photoslibrary".
bool is_package_name(std::string_view name);

// Walks below `root`, calling `visit` for each entry in walk order. The views
// in an entry are valid only during the call.
void walk(TextView root, const Options& options, const std::function<void(const Entry&)>& visit);

// What one part of a walk made on several threads is given: the entries of
// one piece of the tree, in walk order, on one thread at a time.
class PartVisitor {
public:
    virtual ~PartVisitor() = default;
    virtual void visit(const Entry& entry) = 0;
};

// The same walk on up to `threads` threads (fewer where the descriptor limit
// is low). The tree is cut into parts, each with a visitor of its own made by
// `make_part` (on any thread, one call at a time). The answer is the parts in
// order: the first part's entries, then the second's, and so on, are walk()'s
// entries in walk()'s order, however the threads shared the work. An
// exception from a visitor ends the walk and is raised here.
std::vector<std::unique_ptr<PartVisitor>> walk_in_parts(TextView root, const Options& options, unsigned threads,
                                                        const std::function<std::unique_ptr<PartVisitor>()>& make_part);

}  // namespace platform::directory_walk
