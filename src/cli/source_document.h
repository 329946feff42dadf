#pragma once

#include <vector>

#include <QString>

#include "extract/compiled_rule.h"
#include "extract/document.h"

namespace lumivale {
class Json;
} // namespace lumivale

namespace lumivale::cli {

// The six encodings a task may choose; anything else is a usage error ("不支持该文字编码").
QString checked_encoding(const QString& encoding);

// Fetches SOURCE as the monitor fetches a target (a local file or a web address, the task's
// default limits, `encoding` for decoding). A non-empty `content_type` replaces the media type the
// fetch found, and the body is decoded again under it. `fetch_options`, when given, is a task's
// options record whose fetch settings (time-out, retries, size limit, headers, proxy) replace the
// defaults. Throws Error with the fetch's message.
// With `browser`, a web address is loaded in a headless browser on the program's own profile
// (`browser_path` names the program, empty finds one) and `fields` tell it when the page is ready;
// a local file is read as always.
Document fetch_source_document(const QString& source, const QString& encoding, const QString& content_type,
                               const Json* fetch_options = nullptr, bool browser = false,
                               const std::vector<CompiledRule>& fields = {});

} // namespace lumivale::cli
