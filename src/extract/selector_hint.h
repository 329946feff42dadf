#pragma once

#include <optional>

#include <QString>

namespace lumivale {

class Document;
struct FieldRule;

// Why a css field found nothing, when the likely cause is a selector copied from a browser: the
// user's message and the selector to try instead (empty when none can be offered).
struct SelectorHint
{
    QString message;
    QString suggestion;
};

// For a css field that matched nothing: a hint when its selector has a tbody step and the
// document holds no tbody element (a browser adds one to every table it shows); otherwise
// nothing. Builds the document's HTML tree; never throws for a selector that does not compile.
std::optional<SelectorHint> empty_match_hint(const Document& document, const FieldRule& rule);

} // namespace lumivale
