#include <algorithm>

#include <QStringList>

#include "app/error.h"
#include "app/inputs.h"
#include "app/text.h"
#include "fuzz_support.h"

// The sources text: split_inputs gives non-empty, distinct items, and the one-line form join_inputs
// writes splits back to the same items when there are several (a single item is shown as it is,
// so one holding a semicolon splits again, as intended).
namespace lumivale::fuzz {

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const QStringList items = split_inputs(text_of(data, size));
    for (const QString& item : items) {
        // Quotes are stripped after the blanks, so `"a "` keeps its blank; only empty items go.
        FUZZ_CHECK(!item.isEmpty(), item);
        FUZZ_CHECK(items.count(item) == 1, item);
    }
    const QString joined = join_inputs(items);
    // Blanks before a stripped quote stay on an item ("a \""), and cleaning it again removes them:
    // only items that are already clean come back unchanged.
    const bool clean = std::all_of(items.begin(), items.end(), [](const QString& item) {
        return trim_space(item) == item && !item.startsWith(QLatin1Char('"')) && !item.endsWith(QLatin1Char('"'));
    });
    if (items.size() < 2 || !clean)
        return;
    QStringList again;
    try {
        again = split_inputs(joined);
    } catch (const Error& error) {
        fail("the joined form does not split", joined + QStringLiteral("\n") + error.message());
    }
    FUZZ_CHECK(again == items, items.join(QStringLiteral(" | ")) + QStringLiteral("\n") + joined);
}

} // namespace lumivale::fuzz
