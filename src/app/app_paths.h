#pragma once

#include <QString>
#include <QStringList>

namespace lumivale {

// The program's identity.
inline const QString APP_NAME = QStringLiteral("Lumivale");
inline const QString ORGANIZATION_NAME = QStringLiteral("TamsoSoftware");
// The process's identity on the Windows taskbar.
inline const QString APP_USER_MODEL_ID = QStringLiteral("TamsoSoftware.Quennic.1");
// The project's own web pages: further tools, and bug reports and feedback.
inline const QString MORE_TOOLS_URL = QStringLiteral("https://lumivale.github.io/tools/");
inline const QString FEEDBACK_URL = QStringLiteral("https://github.com/lumivale/lumivale/issues");
// Version number of the task configuration format.
inline constexpr int APP_VERSION = 1;

// True when the program runs as a packaged executable: the first command-line argument ends in
// ".exe" in any letter case. Our builds never unpack themselves, so that is the only sign.
bool packaged_runtime();
bool packaged_runtime(const QStringList& arguments);

// The program's own folder, links resolved: the folder of the first argument when it ends in
// ".exe", else the folder of the running executable. Reads QCoreApplication's arguments and
// executable folder (the current folder when no application object exists).
QString app_dir();
QString app_dir(const QStringList& arguments, const QString& executable_dir);

// The folder that holds the program's code: the running executable's folder, links resolved.
QString code_dir();

// Where resource files are looked for, in order: the package's unpack folder (when not empty; for
// our programs the resources compiled into them, ":/"), `code_dir`, then `app_dir` when packaged.
// Never empty.
QStringList resource_folders();
QStringList resource_folders(const QString& unpack_dir, const QString& code_dir, bool packaged, const QString& app_dir);

// The path of `name` in the first folder where it is an existing regular file; when none has it,
// its path in the first folder all the same (the caller then loads nothing and goes on).
QString resource_path(const QString& name);
QString resource_path(const QString& name, const QStringList& folders);

} // namespace lumivale
