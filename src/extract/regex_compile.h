#pragma once

#include <cstdint>
#include <memory>

#include <QString>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 16
#endif
#include <pcre2.h>

namespace lumivale {

// `text` with every unpaired UTF-16 surrogate replaced by U+FFFD: PCRE2 in UTF mode refuses them.
QString replace_lone_surrogates(const QString& text);

// Compiles a Perl-style pattern for UTF-16 text with Unicode-aware \d, \s and \w (PCRE2_UTF |
// PCRE2_UCP), case-insensitive when asked, plus any `extra_options` (such as PCRE2_AUTO_CALLOUT).
// Lone surrogates in the pattern are replaced first. Throws Error carrying PCRE2's own message.
std::shared_ptr<pcre2_code> compile_pattern(const QString& pattern, bool ignore_case, uint32_t extra_options = 0);

} // namespace lumivale
