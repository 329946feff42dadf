#include "app/paths.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFileInfo>

#include "app/platform_paths.h"

namespace lumivale {

namespace {

QString join_path(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString parent_path(const QString& path)
{
    const int root = path_root_length(path);
    if (path.size() <= root)
        return path;
    return path.left(std::max(int(path.lastIndexOf(QLatin1Char('/'))), root));
}

bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The value of an environment variable, or nothing when it is not set.
std::optional<QString> environment(const QString& name)
{
    const QByteArray key = name.toLocal8Bit();
    if (name.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

} // namespace

QString path_key(const QString& path)
{
    return native_path_key(resolved_path(path));
}

QString resolved_path(const QString& path)
{
    QString absolute = QDir::fromNativeSeparators(path);
    if (path_root_length(absolute) == 0)
        absolute = join_path(QDir::currentPath(), absolute);
    const int root = path_root_length(absolute);
    QString current = absolute.left(root);
    // Below a missing folder nothing exists, so those segments are taken as written.
    int missing_depth = 0;
    const QStringList segments = absolute.mid(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            current = parent_path(current);
            if (missing_depth > 0)
                --missing_depth;
            continue;
        }
        const QString next = join_path(current, segment);
        if (missing_depth == 0) {
            const QString canonical = QFileInfo(next).canonicalFilePath();
            if (!canonical.isEmpty()) {
                current = canonical;
                continue;
            }
        }
        current = next;
        ++missing_depth;
    }
    return current;
}

QString path_key_windows(const QString& resolved)
{
    QString key = resolved.toLower();
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

QString expand_path(const QString& text)
{
    QString source = text;
    if (source.startsWith(QLatin1Char('~')) && (source.size() == 1 || is_home_separator(source[1])))
        source = QDir::toNativeSeparators(QDir::homePath()) + source.mid(1);

    QString out;
    out.reserve(source.size());
    const int n = source.size();
    int i = 0;
    // The reference source[i, end) naming source[name_begin, name_end): its value, or itself when unset.
    const auto substitute = [&](int name_begin, int name_end, int end) {
        out += environment(source.mid(name_begin, name_end - name_begin)).value_or(source.mid(i, end - i));
        i = end;
    };
    while (i < n) {
        const QChar c = source[i];
        if (c == QLatin1Char('%')) {
            const int close = source.indexOf(QLatin1Char('%'), i + 1);
            if (close > i + 1) {
                substitute(i + 1, close, close + 1);
                continue;
            }
        } else if (c == QLatin1Char('$') && i + 1 < n) {
            if (source[i + 1] == QLatin1Char('{')) {
                const int close = source.indexOf(QLatin1Char('}'), i + 2);
                if (close > i + 2) {
                    substitute(i + 2, close, close + 1);
                    continue;
                }
            } else if (is_name_char(source[i + 1])) {
                int end = i + 1;
                while (end < n && is_name_char(source[end]))
                    ++end;
                substitute(i + 1, end, end);
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace lumivale
