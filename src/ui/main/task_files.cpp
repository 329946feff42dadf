#include "ui/main/task_files.h"

#include <QDir>
#include <QWidget>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/files.h"
#include "app/json.h"
#include "app/user_folders.h"
#include "extract/task_config.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/task_model.h"

namespace lumivale {

namespace {

const QString CONFIG_KEY = QStringLiteral("config");

} // namespace

TaskFiles::TaskFiles(TaskModel& task, QWidget* window)
    : QObject(window), task_(task), window_(window), settings_(ORGANIZATION_NAME, QStringLiteral("Quennic"))
{
}

void TaskFiles::save_config()
{
    try {
        const Json document = validate_config(task_.config());
        QString path = ask_save_file(window_, QStringLiteral("保存监测配置"),
                                     QDir(task_file_dir(settings_)).filePath(QStringLiteral("监测方案.pq-config.json")),
                                     QStringLiteral("监测配置 (*.pq-config.json);;JSON 文件 (*.json)"));
        if (path.isEmpty())
            return;
        remember_task_file(settings_, path);
        if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            path += QStringLiteral(".pq-config.json");
        atomic_json(path, safe_config(document));
        emit log_line(LogLevel::Info, QStringLiteral("配置已保存（额外请求头不保存）：") + path);
    } catch (const Error& failure) {
        show_message(window_, BoxKind::warning, QStringLiteral("保存配置"), failure.message());
    }
}

void TaskFiles::load_config()
{
    if (task_.locked())
        return;
    const QString path = ask_open_file(window_, QStringLiteral("载入监测配置"), task_file_dir(settings_),
                                       QStringLiteral("监测配置 (*.pq-config.json *.json)"));
    if (path.isEmpty())
        return;
    remember_task_file(settings_, path);
    try {
        task_.apply_config(validate_config(read_config_file(path)));
        emit log_line(LogLevel::Info, QStringLiteral("已载入配置：") + path);
    } catch (const Error& failure) {
        show_message(window_, BoxKind::warning, QStringLiteral("载入配置"), failure.message());
    }
}

void TaskFiles::save_preferences()
{
    try {
        settings_.setValue(CONFIG_KEY, json_line(safe_config(task_.config())));
        settings_.sync();
    } catch (const Error&) {
        // The previous preferences stay; nothing to tell the user at a start or a close.
    }
}

void TaskFiles::restore_preferences()
{
    task_.set_output_text(QDir::toNativeSeparators(default_output_dir()));
    const QVariant stored = settings_.value(CONFIG_KEY);
    const bool text = stored.userType() == QMetaType::QString;
    if (!stored.isValid() || (text && stored.toString().isEmpty()))
        return;
    try {
        // A value some other tool turned into a list or a number is no task either.
        if (!text)
            throw Error(QStringLiteral("设置格式无效"));
        task_.apply_config(validate_config(parse_json(stored.toString())));
    } catch (const Error&) {
        emit log_line(LogLevel::Warning, QStringLiteral("上次设置无法读取，已使用默认配置。"));
    }
}

} // namespace lumivale
