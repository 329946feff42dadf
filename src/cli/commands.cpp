#include "cli/commands.h"

namespace lumivale::cli {

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"extract",
         "SOURCE [--mode M] [--expr E] [--end T] [--attr A] [--keep-space] [--ignore-case] [--encoding ENC] "
         "[--content-type CT] [--timeout S] [--retries N] [--max-mb N] [--header NAME:VALUE] [--proxy URL] "
         "[--no-system-proxy] [--browser] [--browser-path P]",
         "像监测目标一样读取 SOURCE（本地文件或网址）并提取一个字段的值", &run_extract},
        {"candidates", "SOURCE [--browser] [--browser-path P]", "列出样本中的候选值，每行一个 JSON 对象",
         &run_candidates},
        {"simulate", "--condition C [--operand X] [--ignore-case] VALUE...",
         "按监测时的方式对一串值做变化判断（--absent 表示字段缺失）", &run_simulate},
        {"targets", "SOURCES_TEXT [--recursive] [--preserve] [--output DIR]",
         "列出监测来源展开后的目标记录（报告写到标准错误）", &run_targets},
        {"validate", "FILE", "校验监测配置文件并输出规范化后的内容", &run_validate},
        {"run", "TASK_FILE [--once]", "在终端中运行监测任务（退出码 3 表示保存失败）", &run_run},
        {"history", "OUTPUT_DIR [--kind K] [--search S] [--before N] [--export FILE]", "查询或导出保存目录中的变化记录",
         &run_history},
        {"status", "TASK_FILE [--failing] [--json]",
         "列出任务每个目标的状态、失败次数、最近检查与变化时间和各字段的当前值（--failing 只列失败中的目标）",
         &run_status},
        {"notify-test", "TASK_FILE",
         "通过任务中每个启用的通知渠道发送一条测试消息，每个渠道输出一行结果（全部成功时退出码为 0）",
         &run_notify_test},
        {"browser-check", "[--browser-path P]", "启动浏览器并输出它的程序路径和版本（用于浏览器加载网页）",
         &run_browser_check},
    };
    return table;
}

const Command* find_command(const QString& name)
{
    for (const Command& command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace lumivale::cli
