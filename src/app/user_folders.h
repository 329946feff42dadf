#pragma once

#include <QString>

class QSettings;

namespace lumivale {

// Whether a file can be created in `folder`, found out by creating (and removing) one: on Windows
// the folder's attributes say nothing about the access rights that decide it.
bool is_writable_folder(const QString& folder);

// Where the program keeps what it makes by default: `app_dir` when it is writable (a portable
// copy), else `documents` (an all-users install under Program Files, where a user cannot write).
QString default_data_dir(const QString& app_dir, const QString& documents);
// The same for the program's own folder and the user's documents folder.
QString default_data_dir();

// The default output folder: "网页监测结果" in default_data_dir().
QString default_output_dir();

// The folder the task-file dialogs start in: the folder last chosen in one of them (kept in
// `settings`) while it exists, else default_data_dir().
QString task_file_dir(const QSettings& settings);
// Keeps the folder of a task file the user chose, for the next dialog.
void remember_task_file(QSettings& settings, const QString& path);

} // namespace lumivale
