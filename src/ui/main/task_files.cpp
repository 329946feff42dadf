#include <QCheckBox>
#include <QDir>
#include <QSpinBox>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/files.h"
#include "app/inputs.h"
#include "app/log_level.h"
#include "engine/start_checks.h"
#include "extract/task_config.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/main_window.h"

namespace lumivale {

namespace {

const QString CONFIG_KEY = QStringLiteral("config");

} // namespace

Json MainWindow::current_options() const
{
    Json options = options_;
    options.insert(option_key::INTERVAL, w_.interval->value());
    options.insert(option_key::ONCE, w_.once->isChecked());
    options.insert(option_key::DESKTOP, w_.desktop->isChecked());
    options.insert(option_key::SOUND, w_.sound->isChecked());
    return options;
}

Json MainWindow::config() const
{
    Json inputs = Json::array();
    for (const QString& input : split_inputs(w_.source->text()))
        inputs.append(input);
    Json fields = Json::array();
    for (const FieldRule& field : fields_)
        fields.append(field.to_record());
    Json document = Json::object({{config_key::VERSION, APP_VERSION},
                                  {config_key::INPUTS, inputs},
                                  {config_key::OUTPUT, unquoted_path(w_.output->text())},
                                  {config_key::RECURSIVE, w_.recursive->isChecked()},
                                  {config_key::PRESERVE, w_.preserve->isChecked()},
                                  {config_key::OPTIONS, current_options()},
                                  {config_key::FIELDS, fields}});
    if (channels_.size() > 0)
        document.insert(config_key::CHANNELS, channels_);
    return document;
}

void MainWindow::apply_config(const Json& config)
{
    // Everything that can fail comes first, so a failure leaves the window as it was.
    QStringList inputs;
    for (const Json& input : config[config_key::INPUTS].items())
        inputs.append(input.as_string());
    std::vector<FieldRule> fields;
    for (const Json& record : config[config_key::FIELDS].items())
        fields.push_back(FieldRule::from_record(record));
    const Json& options = config[config_key::OPTIONS];

    set_sources(inputs, false);
    w_.output->setText(config[config_key::OUTPUT].as_string());
    w_.recursive->setChecked(config[config_key::RECURSIVE].as_bool());
    w_.preserve->setChecked(config[config_key::PRESERVE].as_bool());
    options_ = options;
    w_.interval->setValue(int(options[option_key::INTERVAL].as_int64()));
    w_.once->setChecked(options[option_key::ONCE].as_bool());
    w_.desktop->setChecked(options[option_key::DESKTOP].as_bool());
    w_.sound->setChecked(options[option_key::SOUND].as_bool());
    fields_ = std::move(fields);
    const Json* channels = config.find(config_key::CHANNELS);
    channels_ = channels ? *channels : Json::array();
    render_fields();
    update_recursive();
}

void MainWindow::advanced_settings()
{
    if (running())
        return;
    AdvancedDialog dialog(current_options(), channels_, &credentials(), this);
    if (dialog.exec() == QDialog::Accepted) {
        options_ = dialog.options();
        channels_ = dialog.channels();
    }
}

void MainWindow::set_credential_store(std::unique_ptr<CredentialStore> store)
{
    credentials_ = std::move(store);
}

CredentialStore& MainWindow::credentials()
{
    // Opened on first need: a task without channels never talks to the system's store.
    if (!credentials_)
        credentials_ = system_credential_store();
    return *credentials_;
}

void MainWindow::save_config()
{
    try {
        const Json document = validate_config(config());
        QString path = ask_save_file(this, QStringLiteral("保存监测配置"),
                                     QDir(app_dir()).filePath(QStringLiteral("监测方案.pq-config.json")),
                                     QStringLiteral("监测配置 (*.pq-config.json);;JSON 文件 (*.json)"));
        if (path.isEmpty())
            return;
        if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            path += QStringLiteral(".pq-config.json");
        atomic_json(path, safe_config(document));
        bus_.put_log(LogLevel::Info, QStringLiteral("配置已保存（额外请求头不保存）：") + path);
    } catch (const Error& failure) {
        show_message(this, BoxKind::warning, QStringLiteral("保存配置"), failure.message());
    }
}

void MainWindow::load_config()
{
    if (running())
        return;
    const QString path = ask_open_file(this, QStringLiteral("载入监测配置"), app_dir(),
                                       QStringLiteral("监测配置 (*.pq-config.json *.json)"));
    if (path.isEmpty())
        return;
    try {
        apply_config(validate_config(read_config_file(path)));
        bus_.put_log(LogLevel::Info, QStringLiteral("已载入配置：") + path);
    } catch (const Error& failure) {
        show_message(this, BoxKind::warning, QStringLiteral("载入配置"), failure.message());
    }
}

void MainWindow::save_preferences()
{
    try {
        settings_.setValue(CONFIG_KEY, json_line(safe_config(config())));
        settings_.sync();
    } catch (const Error&) {
        // The previous preferences stay; nothing to tell the user at a start or a close.
    }
}

void MainWindow::restore_preferences()
{
    w_.output->setText(QDir::toNativeSeparators(QDir(app_dir()).filePath(QStringLiteral("网页监测结果"))));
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
        bus_.put_log(LogLevel::Warning, QStringLiteral("上次设置无法读取，已使用默认配置。"));
    }
}

} // namespace lumivale
