#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/platform_paths.h"
#include "engine/run_log.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

QString read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

TEST(RunLog, WritesTheLineFormatAndAppendsAcrossRuns)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("运行日志.log"));
    {
        RunLog log(path);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^pellory\\.[0-9a-f]{32}$")).match(log.name()).hasMatch());
        log.write(LogLevel::Change, QStringLiteral("价格 120 → 90"));
    }
    {
        RunLog log(path);
        log.write(LogLevel::Info, QStringLiteral("第二次"));
    }
    // Lines end as the system's text files do (CRLF on Windows).
    const QStringList lines = read_all(path).split(native_line_break(), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression format(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[(CHANGE|INFO)\\] .+$"));
    EXPECT_TRUE(format.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" [CHANGE] 价格 120 → 90")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" [INFO] 第二次")));
}

TEST(RunLog, RotatesBySizeKeepingFiveCopies)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("run.log"));
    RunLog log(path, 200);
    // Each entry is about 70 bytes: two fit, the third rotates.
    for (int i = 0; i < 30; ++i)
        log.write(LogLevel::Info,
                  QStringLiteral("entry %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(30, QLatin1Char('x')));
    log.close();
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(QFile::exists(path + QStringLiteral(".%1").arg(i))) << i;
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".6")));
    EXPECT_LT(QFile(path).size(), 200);
    // The newest entry is in the current file, the one before it in ".1".
    EXPECT_TRUE(read_all(path).contains(QStringLiteral("entry 029")));
    EXPECT_TRUE(read_all(path + QStringLiteral(".1")).contains(QStringLiteral("entry 027")));
    EXPECT_FALSE(read_all(path + QStringLiteral(".5")).contains(QStringLiteral("entry 000")));
}

} // namespace
} // namespace lumivale
