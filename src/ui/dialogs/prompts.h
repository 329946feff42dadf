#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace lumivale {

// Every message box and file dialog of the program goes through these functions, so that tests
// can answer them without a modal loop. By default they show the real Qt boxes and dialogs.

enum class BoxKind { information, warning, critical };

// Answers to the file dialogs; an empty text or list means "cancelled".
struct Prompts
{
    std::function<void(QWidget* parent, BoxKind kind, const QString& title, const QString& text)> message;
    // Returns true when the user confirms (Yes); false for No or a closed box.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        open_files;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        open_file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>
        save_file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir)> directory;
};

// The real boxes and dialogs.
Prompts real_prompts();
// Installs `prompts` (members left empty fall back to the real ones) and returns what was there.
Prompts set_prompts(Prompts prompts);

void show_message(QWidget* parent, BoxKind kind, const QString& title, const QString& text);
bool ask_confirm(QWidget* parent, const QString& title, const QString& text);
QStringList ask_open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString ask_open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString ask_save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString ask_directory(QWidget* parent, const QString& caption, const QString& dir);

} // namespace lumivale
