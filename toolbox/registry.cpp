// The script-facing operations: every class, selector, kind and argument
// kind that scripts can reach. Nothing else in the toolbox is visible to them.
#include "toolbox/registry.h"

#include "platform/classes/ns_view.h"
#include "toolbox/bookmarks.h"
#include "toolbox/file_handling.h"
#include "toolbox/string_handling.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

using platform::class_op;
using platform::instance_op;

// Defines the class called name and gives it an allocator that builds a T. T must be constructible
// from a const platform::Class&, which cNSFileHandling and QVbookmarks get by inheriting the
// Instance constructors. The returned reference lets the caller add operations or put another
// allocator in place.
template <class T>
platform::Class& define(platform::Runtime& rt, const char* name) {
    platform::Class& cls = rt.define_class(name);
    // The lambda captures nothing: the new object is bound to the class passed at allocation, not
    // to the local cls.
    cls.allocate = [](const platform::Class& c) { return Object(std::make_shared<T>(c)); };
    return cls;
}

// The selector text is what scripts call, so renaming a C++ method must leave it as it is. Each
// colon stands for one argument: "writeToPlist:::" takes path, key and value.
void register_file_handling(platform::Runtime& rt) {
    platform::Class& c = define<cNSFileHandling>(rt, "cNSFileHandling");
    // transfers
    c.add(instance_op("hMoveFileTo::", &cNSFileHandling::hMoveFileTo));
    // Static members are added with class_op and the others with instance_op. A copy is therefore
    // a class operation, while the move above is an instance operation.
    c.add(class_op("hCopyFileTo::", &cNSFileHandling::hCopyFileTo));
    // The target comes first and the link to be created second, matching the source and
    // destination order of the move and the copy.
    c.add(class_op("hAliasFileTo::", &cNSFileHandling::hAliasFileTo));
    c.add(class_op("hTrashFile:", &cNSFileHandling::hTrashFile));
    c.add(instance_op("hDeleteFiles:", &cNSFileHandling::hDeleteFiles));
    // Argument kinds differ between neighbours: this takes URL text and a new name, hDeleteFiles:
    // an array of URL objects, and hTrashFile: path text.
    c.add(instance_op("hRenameFile::", &cNSFileHandling::hRenameFile));
    c.add(instance_op("hCreateDirectory:", &cNSFileHandling::hCreateDirectory));
    // file information and small files
    c.add(instance_op("hGetCreationDateFile::", &cNSFileHandling::hGetCreationDateFile));
    // Both date operations share the instance's dateString. A layout other than "0", "1" or "2"
    // leaves it unchanged, so asking for the creation date with "1" and then the modification date
    // with "7" on one object answers the creation text again.
    c.add(instance_op("hGetModificationDateFile::", &cNSFileHandling::hGetModificationDateFile));
    c.add(instance_op("hGetFileSizeOfPath:", &cNSFileHandling::hGetFileSizeOfPath));
    c.add(class_op("hGetFileType:", &cNSFileHandling::hGetFileType));
    c.add(instance_op("hGetFilesAtPath:", &cNSFileHandling::hGetFilesAtPath));
    c.add(instance_op("mainBundlePath", &cNSFileHandling::mainBundlePath));
    c.add(class_op("hShowInFinder:", &cNSFileHandling::hShowInFinder));
    c.add(instance_op("hAddIconToFile::", &cNSFileHandling::hAddIconToFile));
    c.add(instance_op("hWritHTMLFile::", &cNSFileHandling::hWritHTMLFile));
    c.add(instance_op("readPlist::", &cNSFileHandling::readPlist));
    // A null value removes the key. A file that does not read as a dictionary is left alone, so
    // this does not create a new property list.
    c.add(instance_op("writeToPlist:::", &cNSFileHandling::writeToPlist));
}

void register_tool_box(platform::Runtime& rt) {
    platform::Class& c = define<cToolBox>(rt, "cToolBox");
    // Replaces the allocator that define has just set, so it must come after that call. cToolBox
    // still has to be constructible from a Class, because define<cToolBox> compiles its own
    // allocator all the same.
    c.allocate = &cToolBox::make;
    // selection dialogs
    c.add(class_op("hOpenDialogFilesOC:", &cToolBox::hOpenDialogFilesOC));
    c.add(class_op("hOpenDialogFiles:", &cToolBox::hOpenDialogFiles));
    // image export
    c.add(instance_op("hSaveDialogFile:", &cToolBox::hSaveDialogFile));
    c.add(instance_op("hChooseFileType:", &cToolBox::hChooseFileType));
    c.add(instance_op("hChooseCompType:", &cToolBox::hChooseCompType));
    c.add(class_op("hCallShellScript:", &cToolBox::hCallShellScript));
    // simple dialogs
    c.add(instance_op("hChooseDirectory", &cToolBox::hChooseDirectory));
    c.add(instance_op("hReadNSDataInFile", &cToolBox::hReadNSDataInFile));
    c.add(class_op("hSaveWriteDialogFile:::", &cToolBox::hSaveWriteDialogFile));
    // staging copies
    c.add(class_op("hStoreFiles::", &cToolBox::hStoreFiles));
    c.add(class_op("hStoreFiles2::", &cToolBox::hStoreFiles2));
    c.add(class_op("hStoreTempFile::", &cToolBox::hStoreTempFile));
    c.add(class_op("hGetTempDir", &cToolBox::hGetTempDir));
    c.add(class_op("hGetHomeDir", &cToolBox::hGetHomeDir));
    // listings and URL helpers
    c.add(class_op("hGetFilesInDir:", &cToolBox::hGetFilesInDir));
    // Gives the same shallow listing as hGetFilesInDir:, but as an instance operation.
    c.add(instance_op("hGetEveryFilesInDir:", &cToolBox::hGetEveryFilesInDir));
    c.add(instance_op("hGetTypeFilesInDir::", &cToolBox::hGetTypeFilesInDir));
    // The last two arguments are ignored, so the result equals that of hGetTypeFilesInDir::, yet
    // the selector keeps its four colons.
    c.add(instance_op("hGetFilesInDirToo::::", &cToolBox::hGetFilesInDirToo));
    c.add(class_op("hShowURL:", &cToolBox::hShowURL));
    // Escapes "%" as well, so text that is already escaped is escaped again: "a%20b" becomes
    // "a%2520b". hShowURL: does no escaping and opens nothing when its text does not form a URL.
    c.add(class_op("hNSStrToUrl:", &cToolBox::hNSStrToUrl));
}

// Every operation here is an instance operation, and objects come from the allocator that define
// sets.
void register_string_handling(platform::Runtime& rt) {
    [[maybe_unused]] platform::Class& c = define<cNSStringHandling>(rt, "cNSStringHandling");
    // string utilities
    c.add(instance_op("hChangeCaseFiles::", &cNSStringHandling::hChangeCaseFiles));
    c.add(instance_op("hSplitString::", &cNSStringHandling::hSplitString));
    c.add(instance_op("hInsertStringInString:::", &cNSStringHandling::hInsertStringInString));
    c.add(instance_op("hReplaceStringInString:::", &cNSStringHandling::hReplaceStringInString));
    c.add(instance_op("hRemoveNonLetters::", &cNSStringHandling::hRemoveNonLetters));
    c.add(instance_op("hStripString:::", &cNSStringHandling::hStripString));
    c.add(instance_op("hSubsectionString:::", &cNSStringHandling::hSubsectionString));
    c.add(instance_op("hNSDateToNSString:", &cNSStringHandling::hNSDateToNSString));
    c.add(instance_op("hConcatString:::", &cNSStringHandling::hConcatString));
    c.add(instance_op("hStringContainsString::", &cNSStringHandling::hStringContainsString));
    c.add(instance_op("hStringBeginsWith::", &cNSStringHandling::hStringBeginsWith));
    c.add(instance_op("hStringEndWith::", &cNSStringHandling::hStringEndWith));
    // base64 text
    c.add(instance_op("hConvertNSdToNSstr:", &cNSStringHandling::hConvertNSdToNSstr));
    c.add(instance_op("hConvertNSstrToNSd:", &cNSStringHandling::hConvertNSstrToNSd));
}

// A script keeps the data from the first operation and hands it to the second to get the item's
// URL back.
void register_bookmarks(platform::Runtime& rt) {
    [[maybe_unused]] platform::Class& c = define<QVbookmarks>(rt, "QVbookmarks");
    c.add(instance_op("bookmarkForURL:", &QVbookmarks::bookmarkForURL));
    c.add(instance_op("urlForBookmark:", &QVbookmarks::urlForBookmark));
}

}  // namespace

// Each group defines its own class and reads nothing from the others, so their order is free.
void register_operations(platform::Runtime& rt) {
    register_file_handling(rt);
    register_tool_box(rt);
    register_string_handling(rt);
    register_bookmarks(rt);
    // This call is not given rt and adds no selector to a class; it only pairs the name
    // "wwFormats" with wire_format_controls.
    platform::classes::set_view_behaviour("wwFormats", &wire_format_controls);
}

}  // namespace toolbox
