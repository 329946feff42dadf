#include "targets/browser_finder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "app/error.h"

namespace lumivale {

namespace {

bool is_program(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString unquoted(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// Forward slashes as Qt writes paths, whatever system builds the list.
QString windows_slashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

QStringList windows_browser_candidates(const WindowsBrowserSearch& search)
{
    struct Browser
    {
        QString exe;
        QString folder; // under a standard root
    };
    const Browser browsers[] = {{QStringLiteral("msedge.exe"), QStringLiteral("Microsoft/Edge/Application")},
                                {QStringLiteral("chrome.exe"), QStringLiteral("Google/Chrome/Application")}};
    const QString app_paths = QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");
    QStringList candidates;
    for (const Browser& browser : browsers) {
        for (const QString& root : {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CURRENT_USER")}) {
            const QString value = unquoted(search.registry_default(root + app_paths + browser.exe));
            if (!value.isEmpty())
                candidates << windows_slashes(value);
        }
        for (const QString& variable :
             {QStringLiteral("ProgramFiles(x86)"), QStringLiteral("ProgramFiles"), QStringLiteral("LOCALAPPDATA")}) {
            const QString base = search.environment(variable);
            if (!base.isEmpty())
                candidates << windows_slashes(base) + QLatin1Char('/') + browser.folder + QLatin1Char('/') +
                                  browser.exe;
        }
    }
    candidates.removeDuplicates();
    return candidates;
}

WindowsBrowserSearch system_browser_search()
{
    WindowsBrowserSearch search;
    search.registry_default = [](const QString& key) {
#ifdef Q_OS_WIN
        // The 64-bit view: App Paths entries of 64-bit installers live there.
        return QSettings(key, QSettings::Registry64Format).value(QStringLiteral("Default")).toString();
#else
        Q_UNUSED(key)
        return QString();
#endif
    };
    search.environment = [](const QString& name) { return qEnvironmentVariable(name.toLocal8Bit().constData()); };
    return search;
}

QString find_browser(const QString& configured)
{
    const QString given = unquoted(configured);
    if (!given.isEmpty()) {
        if (!is_program(given))
            throw Error(QStringLiteral("指定的浏览器程序不存在或无法运行：%1").arg(given));
        return QFileInfo(given).absoluteFilePath();
    }
#ifdef Q_OS_WIN
    for (const QString& candidate : windows_browser_candidates(system_browser_search())) {
        if (is_program(candidate))
            return candidate;
    }
#else
    for (const QString& name :
         {QStringLiteral("chromium"), QStringLiteral("google-chrome"), QStringLiteral("microsoft-edge")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
#endif
    throw Error(NO_BROWSER);
}

} // namespace lumivale
