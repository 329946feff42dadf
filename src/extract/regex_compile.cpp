/*
 * Prepares texts and patterns for PCRE2's 16-bit interface in UTF mode. compile_pattern cleans the
 * pattern with replace_lone_surrogates, compiles it, and either returns a shared handle or throws
 * an Error with the reason and a position counted in characters.
 */
#include "extract/regex_compile.h"

#include <algorithm>

#include "app/error.h"
#include "app/text.h"

namespace lumivale {

QString replace_lone_surrogates(const QString& text)
{
    QString out;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            if (!out.isNull())
                out.append(c).append(text.at(i + 1));
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            // Copy lazily: most texts hold no lone surrogate at all.
            if (out.isNull()) {
                // Reserving makes `out` non-null even when i is 0. From here on a non-null `out`
                // means a copy is under way, and every later character must be appended to it.
                out.reserve(size);
                out.append(text.constData(), i);
            }
            // One unit replaces one unit, so the result is as long as the input and offsets into
            // either agree.
            out.append(QChar(0xFFFD));
            continue;
        }
        if (!out.isNull())
            out.append(c);
    }
    return out.isNull() ? text : out;
}

std::shared_ptr<pcre2_code> compile_pattern(const QString& pattern, bool ignore_case, uint32_t extra_options)
{
    const QString clean = replace_lone_surrogates(pattern);
    uint32_t options = PCRE2_UTF | PCRE2_UCP | extra_options;
    if (ignore_case)
        options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(clean.utf16()), PCRE2_SIZE(clean.size()), options,
                                     &error_code, &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        const int length = pcre2_get_error_message(error_code, buffer, sizeof buffer / sizeof buffer[0]);
        const QString reason = length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length)
                                          : QStringLiteral("错误代码 %1").arg(error_code);
        // PCRE2 counts UTF-16 units; the user counts characters.
        const int offset = int(std::min<PCRE2_SIZE>(error_offset, PCRE2_SIZE(clean.size())));
        // An error offset of 3 after one surrogate pair and one letter is reported as position 2.
        const int position = code_point_length(clean.left(offset));
        throw Error(QStringLiteral("正则表达式无效：%1（位置 %2）").arg(reason).arg(position));
    }
    // The last owner to let go frees the code through PCRE2's own function.
    return std::shared_ptr<pcre2_code>(code, pcre2_code_free);
}

} // namespace lumivale
