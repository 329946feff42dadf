#pragma once

#include <QObject>
#include <QSettings>

#include "app/log_level.h"

class QWidget;

namespace lumivale {

class TaskModel;

// The task's ways to and from task files and the preferences: writes the task to a file without
// secrets, puts a task file into it, keeps it in the preferences for the next start and restores
// it from them. Owns the preferences store. Save and load failures show a warning box over the
// window; what it has done goes out as log lines.
class TaskFiles final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskFiles)

public:
    // Opens the preferences store; boxes and dialogs open over `window`. `task` outlives this.
    TaskFiles(TaskModel& task, QWidget* window);

    // Validates the task, asks for a file and writes it without secrets.
    void save_config();
    // Asks for a task file and applies it once it validates. Not while the task is locked.
    void load_config();
    // Stores the task for the next start; a task that cannot be built leaves the last one.
    void save_preferences();
    // The default output folder, then the stored task when there is one; an unreadable one is
    // logged and leaves the defaults.
    void restore_preferences();

signals:
    void log_line(LogLevel level, const QString& message);

private:
    TaskModel& task_;
    QWidget* window_;
    QSettings settings_;
};

} // namespace lumivale
