#include "app/error.h"
#include "app/addresses.h"
#include "app/text.h"
#include "fuzz_support.h"

// Web addresses: a normalised address is an address without tab or line break, and normalises to
// itself (unless it ends in white space: a blank before a dropped fragment stays, as intended).
namespace lumivale::fuzz {

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const QString text = text_of(data, size);
    (void)is_url(text);
    QString url;
    try {
        url = normalize_url(text);
    } catch (const Error&) {
        return;
    }
    FUZZ_CHECK(is_url(url), url);
    FUZZ_CHECK(url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://")), url);
    for (const QChar c : url)
        FUZZ_CHECK(c != QLatin1Char('\r') && c != QLatin1Char('\n') && c != QLatin1Char('\t'), url);
    if (is_space(url.back()))
        return;
    QString again;
    try {
        again = normalize_url(url);
    } catch (const Error& error) {
        fail("a normalised address is refused", url + QStringLiteral("\n") + error.message());
    }
    FUZZ_CHECK(again == url, url + QStringLiteral("\n") + again);
}

} // namespace lumivale::fuzz
