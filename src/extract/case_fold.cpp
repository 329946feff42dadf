#include "extract/case_fold.h"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace lumivale {

QString fold_case(const QString& text)
{
    if (text.isEmpty())
        return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    // Full folding grows a text by at most three times (one unit can become three).
    std::vector<UChar> buffer(size_t(text.size()) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        u_strFoldCase(buffer.data(), int32_t(buffer.size()), source, text.size(), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.assign(size_t(length) + 1, 0);
        status = U_ZERO_ERROR;
        length =
            u_strFoldCase(buffer.data(), int32_t(buffer.size()), source, text.size(), U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

} // namespace lumivale
