#include "cli/commands.h"

#include <cstring>

namespace lumivale::cli {

namespace {

std::vector<Command>& registry()
{
    // A function-level table: registrations in other files may run before any of this file's statics.
    static std::vector<Command> table{
        {"extract",
         "SOURCE [--mode M] [--expr E] [--end T] [--attr A] [--keep-space] [--ignore-case] [--encoding ENC] "
         "[--content-type CT]",
         "像监测目标一样读取 SOURCE（本地文件或网址）并提取一个字段的值", nullptr},
        {"candidates", "SOURCE", "列出样本中的候选值，每行一个 JSON 对象", nullptr},
        {"simulate", "--condition C [--operand X] [--ignore-case] VALUE...",
         "按监测时的方式对一串值做变化判断（--absent 表示字段缺失）", nullptr},
        {"targets", "SOURCES_TEXT [--recursive] [--preserve] [--output DIR]", "列出监测来源展开后的目标记录", nullptr},
        {"validate", "FILE", "校验监测配置文件并输出规范化后的内容", nullptr},
        {"run", "TASK_FILE [--once]", "在终端中运行监测任务（退出码 3 表示保存失败）", nullptr},
        {"history", "OUTPUT_DIR [--kind K] [--search S] [--before N] [--export FILE]", "查询或导出保存目录中的变化记录",
         nullptr},
    };
    return table;
}

} // namespace

const std::vector<Command>& commands()
{
    return registry();
}

const Command* find_command(const QString& name)
{
    for (const Command& command : registry()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

CommandRegistration::CommandRegistration(const Command& command)
{
    for (Command& listed : registry()) {
        if (std::strcmp(listed.name, command.name) == 0) {
            listed = command;
            return;
        }
    }
    registry().push_back(command);
}

} // namespace lumivale::cli
