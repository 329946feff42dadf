#include "targets/script_built.h"

#include "app/error.h"
#include "extract/document.h"
#include "extract/field_rule.h"

namespace lumivale {

namespace {

// Lower case without white space, so "Enable JavaScript" and "请开启 JavaScript" match their entries.
QString folded(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c.toLower();
    }
    return out;
}

} // namespace

const std::vector<QString>& SCRIPT_WALL_MARKERS()
{
    static const std::vector<QString> markers = {
        QStringLiteral("请开启JavaScript"),       QStringLiteral("启用JavaScript"),
        QStringLiteral("开启JavaScript"),         QStringLiteral("需要JavaScript"),
        QStringLiteral("不支持JavaScript"),       QStringLiteral("enable JavaScript"),
        QStringLiteral("JavaScript is disabled"), QStringLiteral("JavaScript is required"),
        QStringLiteral("requires JavaScript"),
    };
    return markers;
}

bool is_script_wall(const Document& document)
{
    const QString& text = document.text();
    if (text.size() > SCRIPT_WALL_LIMIT || !text.contains(QLatin1String("<script"), Qt::CaseInsensitive))
        return false;
    const QString page = folded(text);
    for (const QString& marker : SCRIPT_WALL_MARKERS()) {
        if (page.contains(folded(marker)))
            return true;
    }
    return false;
}

bool is_page_shell(const Document& document)
{
    const QString& text = document.text();
    if (!text.contains(QLatin1String("<script"), Qt::CaseInsensitive))
        return false;
    try {
        // The visible text's characters, its line breaks not counted.
        const QString& plain = document.plain();
        int length = plain.size() - plain.count(QLatin1Char('\n'));
        // The title stays in the plain text; a shell may well have one.
        FieldRule title;
        title.mode = mode_entry(ExtractionMode::Title).key;
        length -= int(document.extract(title).value_or(QString()).size());
        return length < SHELL_TEXT_LIMIT;
    } catch (const Error&) {
        return false;
    }
}

bool looks_script_built(const Document& document, bool every_field_absent)
{
    // A shell is the commonest such page, and a title field still finds its title.
    return every_field_absent || is_script_wall(document) || is_page_shell(document);
}

} // namespace lumivale
