#include "cli/cli_support.h"

#include <cstdio>

#include "app/json.h"
#include "cli/commands.h"

namespace lumivale::cli {

namespace {

void write_to(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void write_out(const QString& text)
{
    write_to(stdout, text);
}

void write_err(const QString& text)
{
    write_to(stderr, text);
}

void print_line(const QString& text)
{
    write_out(text + QLatin1Char('\n'));
}

void print_error_line(const QString& text)
{
    write_err(text + QLatin1Char('\n'));
}

void print_json(const Json& value)
{
    print_line(json_line(value));
}

QString usage_text()
{
    QString text = QStringLiteral("用法：lumivale-cli <子命令> [参数...]\n\n"
                                  "在终端中使用 Lumivale 的监测引擎。子命令：\n");
    for (const Command& command : commands()) {
        text += QStringLiteral("  ") + QString::fromUtf8(command.name) + QLatin1Char(' ') +
                QString::fromUtf8(command.usage) + QStringLiteral("\n      ") + QString::fromUtf8(command.summary) +
                QLatin1Char('\n');
    }
    text += QStringLiteral("\n“lumivale-cli <子命令> --help”显示该子命令的用法。\n"
                           "退出码：0 成功，1 报告了失败，2 用法错误。\n");
    return text;
}

QString command_usage(const QString& name)
{
    const Command* command = find_command(name);
    const QString arguments = command ? QString::fromUtf8(command->usage) : QString();
    return QStringLiteral("用法：lumivale-cli ") + name + QLatin1Char(' ') + arguments;
}

} // namespace lumivale::cli
