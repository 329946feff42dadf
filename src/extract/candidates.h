#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace lumivale {

class Document;
class HtmlTree;
class Json;
class StopFlag;

// Most candidates one sample lists.
constexpr int CANDIDATE_LIMIT = 400;

// One value found in a sample with a locator that extracts it again.
struct Candidate
{
    QString name;       // suggested field name, at most 40 characters
    QString mode;       // the key of the json, title or css mode
    QString expression; // bracket-form JSON path, CSS selector path, or empty for the title
    QString attribute;  // "value" (input), "content" (meta) or empty
    QString value;

    // The record: name, mode, expression, attribute, value.
    Json to_record() const;
};

// The candidates of a sample, at most CANDIDATE_LIMIT: every scalar of a JSON document in document
// order, else the title and then the short text-bearing elements of the HTML tree. Throws Cancelled
// when `stop` is set; nothing else fails.
std::vector<Candidate> identify_candidates(const Document& document, const StopFlag* stop);

// The selector path of an element, anchored at the nearest ancestor with an id, at most 16 steps
// joined by " > "; empty when `element` is not an element.
QString css_path(const HtmlTree& tree, int element);

// A shorter selector than `selector` that selects exactly the same elements of `tree`, built from
// ids and class names (which survive small page changes better than positions), or nothing when
// none is found or `selector` selects nothing or does not compile. Never fails.
std::optional<QString> shorter_css_path(const HtmlTree& tree, const QString& selector);

} // namespace lumivale
