#include "ui/shell/crash_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/display.h"
#include "app/platform_paths.h"

namespace lumivale {

QString crash_log_path(const QString& local_app_data, const QString& temp_dir)
{
    const QString base = local_app_data.isEmpty() ? temp_dir : local_app_data;
    return QDir(base).filePath(QStringLiteral("TamsoSoftware/Quennic/异常日志.log"));
}

QString crash_log_path()
{
    return crash_log_path(qEnvironmentVariable("LOCALAPPDATA"), QDir::tempPath());
}

QString crash_entry(const QString& time, const QString& kind, const QString& message, const QStringList& trace,
                    const QString& newline)
{
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    QStringList lines{time};
    QString description = message.isEmpty() ? kind : kind + QStringLiteral(": ") + message;
    while (description.endsWith(QLatin1Char('\n')) || description.endsWith(QLatin1Char('\r')))
        description.chop(1);
    lines += description.split(line_break);
    if (!trace.isEmpty()) {
        lines.append(QStringLiteral("调用栈（最近的调用在前）："));
        for (const QString& frame : trace)
            lines.append(QStringLiteral("  ") + frame);
    }
    lines.append(QString());
    return lines.join(newline) + newline;
}

bool append_crash_entry(const QString& path, const QString& entry)
{
    try {
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray bytes = entry.toUtf8();
        if (file.write(bytes) != bytes.size())
            return false;
        return file.flush();
    } catch (...) {
        return false;
    }
}

bool write_crash_log(const QString& kind, const QString& message, const QStringList& trace)
{
    try {
        return append_crash_entry(crash_log_path(), crash_entry(now_text(), kind, message, trace, native_line_break()));
    } catch (...) {
        return false;
    }
}

} // namespace lumivale
