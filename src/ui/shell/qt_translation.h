#pragma once

#include <QString>
#include <QStringList>

// Qt's own texts (standard buttons, message boxes, file dialogs) in Chinese.
namespace lumivale {

// The file of Qt's Chinese texts.
inline const QString QT_TRANSLATION_FILE = QStringLiteral("qtbase_zh_CN.qm");

// Where it is looked for, in order: Qt's translations folder, then "translations" in the
// program's folder (where the Windows package puts it).
QStringList qt_translation_folders();

// The path of the file in the first of `folders` that has it, or empty.
QString find_qt_translation(const QStringList& folders);

// Loads the file from the first folder of qt_translation_folders that has it into the application,
// once per process; needs the application object, which then owns the translator. Returns the
// file loaded, or empty when none could be loaded (Qt's English texts stay).
QString install_qt_translation();

} // namespace lumivale
