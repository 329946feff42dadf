#include "ui/main/task_files.h"

#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QSpinBox>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/files.h"
#include "app/inputs.h"
#include "app/log_level.h"
#include "app/user_folders.h"
#include "engine/start_checks.h"
#include "extract/field_rule.h"
#include "extract/task_config.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/field_list.h"
#include "ui/main/live_display.h"
#include "ui/main/paths_card.h"

namespace lumivale {

namespace {

const QString CONFIG_KEY = QStringLiteral("config");

} // namespace

TaskFiles::TaskFiles(const Controls& controls, LiveDisplay& display, QWidget* window)
    : QObject(window), controls_(controls), display_(display), window_(window),
      settings_(ORGANIZATION_NAME, QStringLiteral("Quennic")), options_(DEFAULT_OPTIONS())
{
}

TaskFiles::~TaskFiles() = default;

Json TaskFiles::current_options() const
{
    Json options = options_;
    options.insert(option_key::INTERVAL, controls_.interval->value());
    options.insert(option_key::ONCE, controls_.once->isChecked());
    options.insert(option_key::DESKTOP, controls_.desktop->isChecked());
    options.insert(option_key::SOUND, controls_.sound->isChecked());
    return options;
}

Json TaskFiles::config() const
{
    Json inputs = Json::array();
    for (const QString& input : split_inputs(controls_.paths->sources_text()))
        inputs.append(input);
    Json fields = Json::array();
    for (const FieldRule& field : controls_.fields->fields())
        fields.append(field.to_record());
    Json document = Json::object({{config_key::VERSION, APP_VERSION},
                                  {config_key::INPUTS, inputs},
                                  {config_key::OUTPUT, unquoted_path(controls_.paths->output_text())},
                                  {config_key::RECURSIVE, controls_.paths->recursive()},
                                  {config_key::PRESERVE, controls_.paths->preserve()},
                                  {config_key::OPTIONS, current_options()},
                                  {config_key::FIELDS, fields}});
    if (channels_.size() > 0)
        document.insert(config_key::CHANNELS, channels_);
    return document;
}

void TaskFiles::apply_config(const Json& config)
{
    // Everything that can fail comes first, so a failure leaves the window as it was.
    QStringList inputs;
    for (const Json& input : config[config_key::INPUTS].items())
        inputs.append(input.as_string());
    std::vector<FieldRule> fields;
    for (const Json& record : config[config_key::FIELDS].items())
        fields.push_back(FieldRule::from_record(record));
    const Json& options = config[config_key::OPTIONS];

    controls_.paths->set_sources(inputs, false);
    controls_.paths->set_output(config[config_key::OUTPUT].as_string());
    controls_.paths->set_structure(config[config_key::RECURSIVE].as_bool(), config[config_key::PRESERVE].as_bool());
    options_ = options;
    controls_.interval->setValue(int(options[option_key::INTERVAL].as_int64()));
    controls_.once->setChecked(options[option_key::ONCE].as_bool());
    controls_.desktop->setChecked(options[option_key::DESKTOP].as_bool());
    controls_.sound->setChecked(options[option_key::SOUND].as_bool());
    const Json* channels = config.find(config_key::CHANNELS);
    channels_ = channels ? *channels : Json::array();
    controls_.fields->set_fields(std::move(fields));
    controls_.paths->update_recursive();
}

void TaskFiles::advanced_settings()
{
    if (running_)
        return;
    AdvancedDialog dialog(current_options(), channels_, &credentials(), window_);
    if (dialog.exec() == QDialog::Accepted) {
        options_ = dialog.options();
        channels_ = dialog.channels();
    }
}

Json TaskFiles::run_config()
{
    Json document = config();
    // Typed secrets of the channels come from the credential store, for this run only.
    if (channels_.size() > 0)
        document.insert(config_key::CHANNELS, with_stored_secrets(channels_, credentials()));
    return document;
}

void TaskFiles::set_credential_store(std::unique_ptr<CredentialStore> store)
{
    credentials_ = std::move(store);
}

CredentialStore& TaskFiles::credentials()
{
    // Opened on first need: a task without channels never talks to the system's store.
    if (!credentials_)
        credentials_ = system_credential_store();
    return *credentials_;
}

void TaskFiles::save_config()
{
    try {
        const Json document = validate_config(config());
        QString path = ask_save_file(window_, QStringLiteral("保存监测配置"),
                                     QDir(task_file_dir(settings_)).filePath(QStringLiteral("监测方案.pq-config.json")),
                                     QStringLiteral("监测配置 (*.pq-config.json);;JSON 文件 (*.json)"));
        if (path.isEmpty())
            return;
        remember_task_file(settings_, path);
        if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            path += QStringLiteral(".pq-config.json");
        atomic_json(path, safe_config(document));
        display_.append_log(LogLevel::Info, QStringLiteral("配置已保存（额外请求头不保存）：") + path);
    } catch (const Error& failure) {
        show_message(window_, BoxKind::warning, QStringLiteral("保存配置"), failure.message());
    }
}

void TaskFiles::load_config()
{
    if (running_)
        return;
    const QString path = ask_open_file(window_, QStringLiteral("载入监测配置"), task_file_dir(settings_),
                                       QStringLiteral("监测配置 (*.pq-config.json *.json)"));
    if (path.isEmpty())
        return;
    remember_task_file(settings_, path);
    try {
        apply_config(validate_config(read_config_file(path)));
        display_.append_log(LogLevel::Info, QStringLiteral("已载入配置：") + path);
    } catch (const Error& failure) {
        show_message(window_, BoxKind::warning, QStringLiteral("载入配置"), failure.message());
    }
}

void TaskFiles::save_preferences()
{
    try {
        settings_.setValue(CONFIG_KEY, json_line(safe_config(config())));
        settings_.sync();
    } catch (const Error&) {
        // The previous preferences stay; nothing to tell the user at a start or a close.
    }
}

void TaskFiles::restore_preferences()
{
    controls_.paths->set_output(QDir::toNativeSeparators(default_output_dir()));
    const QVariant stored = settings_.value(CONFIG_KEY);
    const bool text = stored.userType() == QMetaType::QString;
    if (!stored.isValid() || (text && stored.toString().isEmpty()))
        return;
    try {
        // A value some other tool turned into a list or a number is no task either.
        if (!text)
            throw Error(QStringLiteral("设置格式无效"));
        apply_config(validate_config(parse_json(stored.toString())));
    } catch (const Error&) {
        display_.append_log(LogLevel::Warning, QStringLiteral("上次设置无法读取，已使用默认配置。"));
    }
}

} // namespace lumivale
