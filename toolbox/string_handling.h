#pragma once
// cNSStringHandling: the string operations scripts build file names with.
#include <cstdint>

#include "platform/runtime.h"

namespace toolbox {

using platform::Object;

class cNSStringHandling : public platform::Instance {
public:
    using Instance::Instance;

    // String utilities. Lengths, positions and counts are UTF-16 units.
    Object hChangeCaseFiles(const Object& text, const Object& case_word);
    Object hSplitString(const Object& text, const Object& separator);
    Object hInsertStringInString(const Object& text, const Object& value, std::int32_t position);
    Object hReplaceStringInString(const Object& text, const Object& target, const Object& replacement);
    Object hRemoveNonLetters(const Object& text, const Object& class_word);
    Object hStripString(const Object& text, const Object& side_word, std::int32_t count);
    Object hSubsectionString(const Object& text, std::int32_t start, std::int32_t length);
    Object hNSDateToNSString(const Object& date);
    Object hConcatString(const Object& first, const Object& second, const Object& third);
    Object hStringContainsString(const Object& text, const Object& search);
    Object hStringBeginsWith(const Object& text, const Object& prefix);
    Object hStringEndWith(const Object& text, const Object& suffix);

    // Base64 text of data, and back.
    Object hConvertNSdToNSstr(const Object& data);
    Object hConvertNSstrToNSd(const Object& text);
};

}  // namespace toolbox
