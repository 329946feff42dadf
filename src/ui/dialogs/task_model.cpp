#include "ui/dialogs/task_model.h"

#include "app/app_paths.h"
#include "app/inputs.h"
#include "app/text.h"
#include "engine/start_checks.h"
#include "extract/task_config.h"

namespace lumivale {

TaskModel::TaskModel(QObject* parent)
    : QObject(parent), options_(DEFAULT_OPTIONS()), interval_(int(options_[option_key::INTERVAL].as_int64())),
      once_(options_[option_key::ONCE].as_bool()), desktop_(options_[option_key::DESKTOP].as_bool()),
      sound_(options_[option_key::SOUND].as_bool()), fields_{FieldRule()}
{
}

QStringList TaskModel::inputs() const
{
    return split_inputs(sources_text_);
}

QString TaskModel::output_folder() const
{
    return is_blank(output_text_) ? QString() : expanded_output(output_text_);
}

Json TaskModel::current_options() const
{
    Json options = options_;
    options.insert(option_key::INTERVAL, interval_);
    options.insert(option_key::ONCE, once_);
    options.insert(option_key::DESKTOP, desktop_);
    options.insert(option_key::SOUND, sound_);
    return options;
}

void TaskModel::set_sources_text(const QString& text)
{
    if (text == sources_text_)
        return;
    sources_text_ = text;
    emit changed(TaskPart::Sources);
}

void TaskModel::set_inputs(const QStringList& inputs)
{
    QStringList items = inputs;
    items.removeDuplicates();
    set_sources_text(join_inputs(items));
}

void TaskModel::set_output_text(const QString& text)
{
    if (text == output_text_)
        return;
    output_text_ = text;
    emit changed(TaskPart::Output);
}

void TaskModel::set_structure(bool recursive, bool preserve)
{
    preserve = preserve && recursive;
    if (recursive == recursive_ && preserve == preserve_)
        return;
    recursive_ = recursive;
    preserve_ = preserve;
    emit changed(TaskPart::Structure);
}

void TaskModel::set_interval(int seconds)
{
    if (seconds == interval_)
        return;
    interval_ = seconds;
    emit changed(TaskPart::Options);
}

void TaskModel::set_once(bool once)
{
    if (once == once_)
        return;
    once_ = once;
    emit changed(TaskPart::Options);
}

void TaskModel::set_desktop(bool desktop)
{
    if (desktop == desktop_)
        return;
    desktop_ = desktop;
    emit changed(TaskPart::Options);
}

void TaskModel::set_sound(bool sound)
{
    if (sound == sound_)
        return;
    sound_ = sound;
    emit changed(TaskPart::Options);
}

void TaskModel::set_options(const Json& options)
{
    options_ = options;
    emit changed(TaskPart::Options);
}

void TaskModel::set_channels(const Json& channels)
{
    channels_ = channels;
    emit changed(TaskPart::Channels);
}

void TaskModel::set_fields(std::vector<FieldRule> fields)
{
    fields_ = std::move(fields);
    emit changed(TaskPart::Fields);
}

void TaskModel::set_field_enabled(std::size_t index, bool enabled)
{
    if (index >= fields_.size() || fields_[index].enabled == enabled)
        return;
    fields_[index].enabled = enabled;
    emit changed(TaskPart::Fields);
}

Json TaskModel::config() const
{
    Json inputs = Json::array();
    for (const QString& input : split_inputs(sources_text_))
        inputs.append(input);
    Json fields = Json::array();
    for (const FieldRule& field : fields_)
        fields.append(field.to_record());
    Json document = Json::object({{config_key::VERSION, APP_VERSION},
                                  {config_key::INPUTS, inputs},
                                  {config_key::OUTPUT, unquoted_path(output_text_)},
                                  {config_key::RECURSIVE, recursive_},
                                  {config_key::PRESERVE, preserve_},
                                  {config_key::OPTIONS, current_options()},
                                  {config_key::FIELDS, fields}});
    if (channels_.size() > 0)
        document.insert(config_key::CHANNELS, channels_);
    return document;
}

void TaskModel::apply_config(const Json& config)
{
    // Everything that can fail comes first, so a failure leaves the task as it was.
    QStringList inputs;
    for (const Json& input : config[config_key::INPUTS].items())
        inputs.append(input.as_string());
    std::vector<FieldRule> fields;
    for (const Json& record : config[config_key::FIELDS].items())
        fields.push_back(FieldRule::from_record(record));
    const Json& options = config[config_key::OPTIONS];

    inputs.removeDuplicates();
    sources_text_ = join_inputs(inputs);
    output_text_ = config[config_key::OUTPUT].as_string();
    recursive_ = config[config_key::RECURSIVE].as_bool();
    preserve_ = recursive_ && config[config_key::PRESERVE].as_bool();
    options_ = options;
    interval_ = int(options[option_key::INTERVAL].as_int64());
    once_ = options[option_key::ONCE].as_bool();
    desktop_ = options[option_key::DESKTOP].as_bool();
    sound_ = options[option_key::SOUND].as_bool();
    const Json* channels = config.find(config_key::CHANNELS);
    channels_ = channels ? *channels : Json::array();
    fields_ = std::move(fields);
    emit changed(ALL_TASK_PARTS);
}

void TaskModel::set_locked(bool locked)
{
    if (locked == locked_)
        return;
    locked_ = locked;
    emit locked_changed(locked);
}

} // namespace lumivale
