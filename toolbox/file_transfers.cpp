// Moves, copies and links that make room for their destination; trashing,
// deleting, renaming and creating directories. Every failure is a status word.
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/workspace.h"
#include "toolbox/file_handling.h"

namespace toolbox {

namespace {

namespace fm = platform::file_manager;
namespace paths = platform::paths;
using platform::SystemPath;
using platform::Text;

Object word(const char16_t* w) { return Object::text(Text(w)); }

enum class Transfer { Move, Copy, Link };

// The prepared transfer: create the destination's folder, then put the new
// item at D. An existing D is replaced only once the new item is complete,
// so a transfer that cannot succeed leaves D as it was. The item at D is D's
// own entry: a link there is replaced, not what it points to.
// Both Paths go to the file system as their bytes: none is decoded.
Object prepared_transfer(Transfer transfer, const Object& source, const Object& destination) {
    const auto d = platform::require_path(destination, "stringByDeletingLastPathComponent");
    const auto s = platform::require_path(source, transfer == Transfer::Link ? "stringByStandardizingPath" : "fileSystemRepresentation");
    if (!d || !s) return word(u"Failed");
    const SystemPath& S = *s;
    const SystemPath& D = *d;
    const SystemPath P = D.parent();

    // What an interrupted move left (the source's remainder in its folder,
    // the old destination in D's) goes also when the run again finds no source.
    if (transfer == Transfer::Move) {
        fm::remove_stale_temporaries(S.parent());
        fm::remove_stale_temporaries(P);
    }

    bool source_is_folder = false;
    if (transfer != Transfer::Link) {
        const auto attributes = fm::attributes_of_item(S);
        if (!attributes) return word(u"Failed");
        source_is_folder = attributes->type == fm::FileType::Directory;
    }

    if (!fm::create_directory(P) && !fm::file_exists(P)) return word(u"Failed");
    // A folder copied into itself would never end.
    if (transfer == Transfer::Copy && source_is_folder && fm::is_inside(P, S)) return word(u"Failed");

    // Existence follows a final link: a dangling link at D is not replaced,
    // and the transfer then fails on it.
    const bool replace = fm::file_exists(D);
    // Replacing D must not destroy the source: S is D's own entry (another
    // spelling, a link on D's folder path), or S is a link that leads there.
    // A relative link target is read from the link's folder.
    const SystemPath from = transfer != Transfer::Link || S.bytes().starts_with('/') ? S : P.appending(S);
    if (replace && fm::leads_to_entry(from, D)) return word(u"Failed");

    bool ok = false;
    switch (transfer) {
        case Transfer::Move: ok = replace ? fm::move_item_replacing(S, D) : fm::move_item(S, D); break;
        case Transfer::Copy: ok = replace ? fm::copy_item_replacing(S, D) : fm::copy_item(S, D); break;
        case Transfer::Link:
            ok = replace ? fm::create_symbolic_link_replacing(D, S) : fm::create_symbolic_link(D, S);
            break;
    }
    return word(ok ? u"OK" : u"Failed");
}

}  // namespace

Object cNSFileHandling::hMoveFileTo(const Object& source, const Object& destination) {
    return prepared_transfer(Transfer::Move, source, destination);
}

Object cNSFileHandling::hCopyFileTo(const Object& source, const Object& destination) {
    return prepared_transfer(Transfer::Copy, source, destination);
}

Object cNSFileHandling::hAliasFileTo(const Object& target, const Object& link) {
    return prepared_transfer(Transfer::Link, target, link);
}

Object cNSFileHandling::hTrashFile(const Object& path) {
    const Text* f = platform::require_text(path, "stringByDeletingLastPathComponent");
    if (!f) return word(u"Failed");
    const bool ok = platform::workspace::recycle(paths::deleting_last_path_component(*f), {paths::last_path_component(*f)});
    return word(ok ? u"OK" : u"Failed");
}

Object cNSFileHandling::hDeleteFiles(const Object& urls) {
    if (!urls) return word(u"OK");
    auto* array = urls.as<platform::ArrayValue>();
    if (!array) platform::raise_unrecognized(urls, "count");
    // The count is read again before every pass.
    for (std::size_t k = 0; k < array->items.size(); ++k) {
        const Object item = array->items[k];
        auto* url = item.as<platform::URLValue>();
        if (!url) platform::raise_unrecognized(item, "isFileURL");
        if (url->is_file_url()) fm::remove_item(url->path());
    }
    return word(u"OK");
}

void cNSFileHandling::hRenameFile(const Object& url_text, const Object& name) {
    const Text* t = platform::require_text(url_text, "stringByDeletingLastPathComponent");
    const Text* n = platform::require_text(name, "stringByAppendingPathComponent:");
    if (!t) return;
    if (!n) throw platform::Exception(platform::kInvalidArgumentException, "stringByAppendingPathComponent: nil argument");
    const Text folder = paths::deleting_last_path_component(*t);
    const Object from = platform::url::url_with_string(*t);
    Object to = platform::url::url_with_string(paths::appending_path_component(folder, *n));
    // A name that is not URL text as it stands (a space, a character beyond
    // ASCII, bytes that are not UTF-8) is taken as the name it spells.
    if (!to) to = platform::url::url_with_string(paths::appending_path_component(folder, platform::url::escaped_path_text(*n)));
    auto* a = from.as<platform::URLValue>();
    auto* b = to.as<platform::URLValue>();
    if (!a || !b || !a->is_file_url() || !b->is_file_url()) return;
    fm::move_item(a->path(), b->path());
}

Object cNSFileHandling::hCreateDirectory(const Object& path) {
    const auto d = platform::require_path(path, "fileSystemRepresentation");
    if (!d) return word(u"FAILED");
    if (fm::file_exists(*d)) return word(u"EXISTS");
    return word(fm::create_directory(*d) ? u"OK" : u"FAILED");
}

}  // namespace toolbox
