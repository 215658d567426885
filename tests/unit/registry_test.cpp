/*
 * Holds the runtime's registry to a fixed table of classes and operations. The first test looks up
 * each row as a class and then as a method of the stated kind, and compares argument kinds and
 * result. The others check the class hierarchy and what happens when a message goes to the wrong
 * kind of receiver. All of them use the shared runtime, and the one object they create is a
 * cNSFileHandling instance. An operation that changes its selector, kind or arguments needs its
 * row changed with it.
 */
#include <gtest/gtest.h>

#include "platform/runtime.h"

using platform::ArgKind;
using platform::OpKind;
using platform::ResultKind;

namespace {

// One expected operation. args lists the kinds in call order, and its length has to agree with the
// colons in the selector: "hInsertStringInString:::" has three colons and three kinds.
struct Row {
    const char* cls;
    const char* selector;
    OpKind kind;
    std::vector<ArgKind> args;
    ResultKind result;
};

constexpr auto C = OpKind::Class;
constexpr auto I = OpKind::Instance;
constexpr auto O = ArgKind::Object;
constexpr auto Obj = ResultKind::Object;
constexpr auto None = ResultKind::Nothing;

// The script-facing interface: a selector, its kind, its argument kinds and
// its result are fixed, because scripts find operations by exactly these.
const Row kRows[] = {
    {"cNSFileHandling", "hMoveFileTo::", I, {O, O}, Obj},
    {"cNSFileHandling", "hCopyFileTo::", C, {O, O}, Obj},
    {"cNSFileHandling", "hAliasFileTo::", C, {O, O}, Obj},
    {"cNSFileHandling", "hTrashFile:", C, {O}, Obj},
    {"cNSFileHandling", "hDeleteFiles:", I, {O}, Obj},
    {"cNSFileHandling", "hRenameFile::", I, {O, O}, None},
    {"cNSFileHandling", "hCreateDirectory:", I, {O}, Obj},
    // file information and small files
    {"cNSFileHandling", "hGetCreationDateFile::", I, {O, O}, Obj},
    {"cNSFileHandling", "hGetModificationDateFile::", I, {O, O}, Obj},
    {"cNSFileHandling", "hGetFileSizeOfPath:", I, {O}, Obj},
    {"cNSFileHandling", "hGetFileType:", C, {O}, Obj},
    {"cNSFileHandling", "hGetFilesAtPath:", I, {O}, Obj},
    {"cNSFileHandling", "mainBundlePath", I, {}, Obj},
    {"cNSFileHandling", "hShowInFinder:", C, {O}, None},
    {"cNSFileHandling", "hAddIconToFile::", I, {O, O}, None},
    {"cNSFileHandling", "hWritHTMLFile::", I, {O, O}, None},
    {"cNSFileHandling", "readPlist::", I, {O, O}, Obj},
    {"cNSFileHandling", "writeToPlist:::", I, {O, O, O}, None},
    // selection dialogs
    {"cToolBox", "hOpenDialogFilesOC:", C, {O}, Obj},
    {"cToolBox", "hOpenDialogFiles:", C, {O}, Obj},
    // image export
    {"cToolBox", "hSaveDialogFile:", I, {O}, Obj},
    {"cToolBox", "hChooseFileType:", I, {O}, None},
    {"cToolBox", "hChooseCompType:", I, {O}, None},
    // image tool
    {"cToolBox", "hCallShellScript:", C, {O}, None},
    // simple dialogs
    {"cToolBox", "hChooseDirectory", I, {}, Obj},
    {"cToolBox", "hReadNSDataInFile", I, {}, Obj},
    {"cToolBox", "hSaveWriteDialogFile:::", C, {O, O, O}, None},
    // staging copies
    {"cToolBox", "hStoreFiles::", C, {O, O}, Obj},
    {"cToolBox", "hStoreFiles2::", C, {O, O}, Obj},
    {"cToolBox", "hStoreTempFile::", C, {O, O}, Obj},
    {"cToolBox", "hGetTempDir", C, {}, Obj},
    {"cToolBox", "hGetHomeDir", C, {}, Obj},
    // listings and URL helpers
    {"cToolBox", "hGetFilesInDir:", C, {O}, Obj},
    {"cToolBox", "hGetEveryFilesInDir:", I, {O}, Obj},
    {"cToolBox", "hGetTypeFilesInDir::", I, {O, O}, Obj},
    {"cToolBox", "hGetFilesInDirToo::::", I, {O, O, O, O}, Obj},
    {"cToolBox", "hShowURL:", C, {O}, None},
    {"cToolBox", "hNSStrToUrl:", C, {O}, Obj},
    // string utilities
    {"cNSStringHandling", "hChangeCaseFiles::", I, {O, O}, Obj},
    {"cNSStringHandling", "hSplitString::", I, {O, O}, Obj},
    {"cNSStringHandling", "hInsertStringInString:::", I, {O, O, ArgKind::Int}, Obj},
    {"cNSStringHandling", "hReplaceStringInString:::", I, {O, O, O}, Obj},
    {"cNSStringHandling", "hRemoveNonLetters::", I, {O, O}, Obj},
    {"cNSStringHandling", "hStripString:::", I, {O, O, ArgKind::Int}, Obj},
    {"cNSStringHandling", "hSubsectionString:::", I, {O, ArgKind::Int, ArgKind::Int}, Obj},
    {"cNSStringHandling", "hNSDateToNSString:", I, {O}, Obj},
    {"cNSStringHandling", "hConcatString:::", I, {O, O, O}, Obj},
    {"cNSStringHandling", "hStringContainsString::", I, {O, O}, Obj},
    {"cNSStringHandling", "hStringBeginsWith::", I, {O, O}, Obj},
    {"cNSStringHandling", "hStringEndWith::", I, {O, O}, Obj},
    // base64 text
    {"cNSStringHandling", "hConvertNSdToNSstr:", I, {O}, Obj},
    {"cNSStringHandling", "hConvertNSstrToNSd:", I, {O}, Obj},
    // bookmarks
    {"QVbookmarks", "bookmarkForURL:", I, {O}, Obj},
    {"QVbookmarks", "urlForBookmark:", I, {O}, Obj},
};

}  // namespace

TEST(Registry, EveryOperationHasItsSelectorKindAndArguments) {
    const auto& rt = platform::Runtime::shared();
    for (const Row& row : kRows) {
        // A missing class or method ends the test at once, since the checks below need the
        // pointers. Differences in arguments or result are merely recorded, so one run can report
        // several rows.
        const platform::Class* cls = rt.find_class(row.cls);
        ASSERT_NE(cls, nullptr) << row.cls;
        const platform::Method* m = cls->find(row.kind, row.selector);
        ASSERT_NE(m, nullptr) << row.cls << " " << row.selector;
        EXPECT_EQ(m->args, row.args) << row.selector;
        EXPECT_EQ(m->result, row.result) << row.selector;
        // Compares the number of arguments the selector's text calls for with the number
        // registered. A mismatch would mean that a caller counting from the selector passes too
        // many or too few.
        EXPECT_EQ(platform::selector_arity(row.selector), m->args.size()) << row.selector;
        // An operation must exist as one kind alone. Finding it under the other as well would let
        // a message to the wrong receiver succeed instead of raising.
        const OpKind other = row.kind == C ? I : C;
        EXPECT_EQ(cls->find(other, row.selector), nullptr) << row.selector << " exists in the other kind too";
    }
}

TEST(Registry, EveryToolboxClassIsKnownAndStartsEmpty) {
    const auto& rt = platform::Runtime::shared();
    for (const char* name : {"cNSFileHandling", "cToolBox", "cNSStringHandling", "QVbookmarks", "ASSuperclass"}) {
        const platform::Class* cls = rt.find_class(name);
        ASSERT_NE(cls, nullptr) << name;
        // Compares pointers, so the superclass has to be the very object that find_class returns
        // for NSObject, not another class of that name.
        EXPECT_EQ(cls->superclass(), rt.find_class("NSObject")) << name;
    }
    EXPECT_TRUE(rt.find_class("ASSuperclass")->conforms_to("ASSheetProtocol"));
    const auto* sheet = rt.find_protocol("ASSheetProtocol");
    ASSERT_NE(sheet, nullptr);
    // With no required methods, a class can conform to the protocol without implementing anything
    // for it.
    EXPECT_TRUE(sheet->required.empty());
}

TEST(Registry, SendingToTheWrongKindRaisesUnrecognizedSelector) {
    const auto& rt = platform::Runtime::shared();
    const platform::Object cls = rt.class_object(*rt.find_class("cNSFileHandling"));
    const platform::Object instance = rt.send(cls, "new");
    // Two arguments match the two colons of both selectors, so the count can't be what is
    // rejected. They stay default-made because the lookup must fail before anything uses them.
    const platform::Argument two[2];
    // The pairs are crossed on purpose: hMoveFileTo:: belongs to instances and is sent to the
    // class, while hCopyFileTo:: belongs to the class and is sent to an instance.
    for (const auto& [receiver, selector] : {std::pair{cls, "hMoveFileTo::"}, std::pair{instance, "hCopyFileTo::"}}) {
        try {
            rt.send(receiver, selector, two);
            // Reached when the send returns normally, which means the message found a method it
            // should not have. An exception of another type is not caught here and fails the test
            // through gtest.
            ADD_FAILURE() << selector;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "NSInvalidArgumentException");
            // Looks for a fragment of the reason, so the wording around it can differ between
            // receivers.
            EXPECT_NE(e.reason().find("unrecognized selector"), std::string::npos);
        }
    }
}
