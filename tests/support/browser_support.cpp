#include "support/browser_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "targets/browser_finder.h"

namespace lumivale::test {

QString test_browser(QString* why)
{
#ifdef Q_OS_WIN
    // Wine runs no Chromium-family browser of its own; finding one is tested with made-up entries.
    *why = QStringLiteral("no browser loads pages under wine");
    return QString();
#else
    if (QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("/usr/bin/chromium");
    try {
        return find_browser();
    } catch (const Error& error) {
        *why = QStringLiteral("no browser installed: ") + error.message();
        return QString();
    }
#endif
}

void BrowserFixture::SetUp()
{
    QString why;
    program_ = test_browser(&why);
    if (program_.isEmpty())
        GTEST_SKIP() << why.toStdString();
}

int processes_naming(const QString& needle)
{
    int count = 0;
    const QByteArray wanted = needle.toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) == 'Z')
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (command.open(QIODevice::ReadOnly) && command.readAll().contains(wanted))
            ++count;
    }
    return count;
}

} // namespace lumivale::test
