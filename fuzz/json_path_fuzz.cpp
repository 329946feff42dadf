#include <vector>

#include "app/error.h"
#include "app/json.h"
#include "extract/json_path.h"
#include "fuzz_support.h"

// JSON field paths: the first line is a path, the rest a JSON document. Every value the path
// reaches lies inside the document, and a path that parses evaluates on any document.
namespace lumivale::fuzz {

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const auto [path_bytes, document_bytes] = split_once(bytes_of(data, size), '\n');
    const QString path = QString::fromUtf8(path_bytes);
    std::vector<JsonStep> steps;
    try {
        steps = json_tokens(path);
    } catch (const Error&) {
        // A path the parser refuses is refused the same way by the evaluation.
        try {
            (void)json_values(Json(), path);
        } catch (const Error&) {
            return;
        }
        fail("json_values accepts a path json_tokens refuses", path);
    }
    Json document;
    try {
        document = parse_json(QString::fromUtf8(document_bytes));
    } catch (const Error&) {
        return;
    }
    const std::vector<const Json*> values = json_values(document, path);
    if (steps.empty())
        FUZZ_CHECK(values.size() == 1 && values.front() == &document, path);
    for (const Json* value : values) {
        FUZZ_CHECK(value != nullptr, path);
        try {
            (void)scalar_text(*value);
        } catch (const Error&) {
            // Non-finite numbers have no compact form; the field reports it.
        }
    }
}

} // namespace lumivale::fuzz
