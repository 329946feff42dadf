#pragma once

#include <cstddef>
#include <vector>

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/json.h"
#include "extract/field_rule.h"

namespace lumivale {

// The parts of a task that one change may touch.
enum class TaskPart : unsigned {
    Sources = 0x01,   // the sources line
    Output = 0x02,    // the output line
    Structure = 0x04, // "遍历子目录" and "保持原路径结构"
    Options = 0x08,   // the advanced options and the window's four switches
    Fields = 0x10,    // the field list, enabled flags included
    Channels = 0x20,  // the remote-notice channels
};
Q_DECLARE_FLAGS(TaskParts, TaskPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(TaskParts)
inline constexpr TaskParts ALL_TASK_PARTS = TaskPart::Sources | TaskPart::Output | TaskPart::Structure |
                                            TaskPart::Options | TaskPart::Fields | TaskPart::Channels;

// The task the main window edits, one value that every room of the window binds to: a room writes
// what its controls change and redraws its part on `changed`; whoever only watches the task reads
// it here. Holds the sources and output lines as typed (a line may not parse yet), the two
// structure switches ("保持原路径结构" only together with "遍历子目录"), the advanced options as the
// settings dialog (or a task) last left them, the window's four switches (interval, once, desktop,
// sound), the field list and the channels without their typed secrets. `locked` while a run uses
// the task: the rooms then refuse every edit. GUI thread only.
class TaskModel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskModel)

public:
    // DEFAULT_OPTIONS, one default field rule, empty lines, no channels.
    explicit TaskModel(QObject* parent = nullptr);

    // One source as it is, or a JSON list of them, as typed.
    const QString& sources_text() const { return sources_text_; }
    // The sources line split; throws Error when it does not parse.
    QStringList inputs() const;
    const QString& output_text() const { return output_text_; }
    // The output folder a run and the viewers use: unquoted, "~" and variables expanded; empty
    // while the line is blank.
    QString output_folder() const;
    bool recursive() const { return recursive_; }
    bool preserve() const { return preserve_; }
    // All run options as last accepted; interval, once, desktop and sound are the switches below.
    const Json& options() const { return options_; }
    int interval() const { return interval_; }
    bool once() const { return once_; }
    bool desktop() const { return desktop_; }
    bool sound() const { return sound_; }
    // options() with the four switches in it.
    Json current_options() const;
    const std::vector<FieldRule>& fields() const { return fields_; }
    const Json& channels() const { return channels_; }

    void set_sources_text(const QString& text);
    // `inputs` without repeated entries, written on one line (one entry as it is, several as a
    // JSON list).
    void set_inputs(const QStringList& inputs);
    void set_output_text(const QString& text);
    // `preserve` holds only with `recursive`.
    void set_structure(bool recursive, bool preserve);
    void set_interval(int seconds);
    void set_once(bool once);
    void set_desktop(bool desktop);
    void set_sound(bool sound);
    void set_options(const Json& options);
    void set_channels(const Json& channels);
    // The caller keeps names and ids unique and the count within FIELD_LIMIT.
    void set_fields(std::vector<FieldRule> fields);
    void set_field_enabled(std::size_t index, bool enabled);

    // The task configuration document; throws Error when the sources line does not parse.
    Json config() const;
    // Takes a validated document whole; throws Error (leaving the task as it was) on a field
    // record that does not read.
    void apply_config(const Json& config);

    bool locked() const { return locked_; }
    void set_locked(bool locked);

signals:
    // After every change, with the parts it touched.
    void changed(TaskParts parts);
    void locked_changed(bool locked);

private:
    QString sources_text_;
    QString output_text_;
    bool recursive_ = false;
    bool preserve_ = false;
    Json options_;
    int interval_;
    bool once_;
    bool desktop_;
    bool sound_;
    std::vector<FieldRule> fields_;
    Json channels_ = Json::array();
    bool locked_ = false;
};

} // namespace lumivale
