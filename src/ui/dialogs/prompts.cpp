#include "ui/dialogs/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace lumivale {

namespace {

Prompts& installed()
{
    static Prompts prompts = real_prompts();
    return prompts;
}

} // namespace

Prompts real_prompts()
{
    Prompts prompts;
    prompts.message = [](QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
        switch (kind) {
        case BoxKind::information:
            QMessageBox::information(parent, title, text);
            break;
        case BoxKind::warning:
            QMessageBox::warning(parent, title, text);
            break;
        case BoxKind::critical:
            QMessageBox::critical(parent, title, text);
            break;
        }
    };
    prompts.confirm = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    prompts.open_files = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
    };
    prompts.open_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    prompts.save_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };
    prompts.directory = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    };
    return prompts;
}

Prompts set_prompts(Prompts prompts)
{
    const Prompts real = real_prompts();
    if (!prompts.message)
        prompts.message = real.message;
    if (!prompts.confirm)
        prompts.confirm = real.confirm;
    if (!prompts.open_files)
        prompts.open_files = real.open_files;
    if (!prompts.open_file)
        prompts.open_file = real.open_file;
    if (!prompts.save_file)
        prompts.save_file = real.save_file;
    if (!prompts.directory)
        prompts.directory = real.directory;
    Prompts previous = installed();
    installed() = std::move(prompts);
    return previous;
}

void show_message(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    installed().message(parent, kind, title, text);
}

bool ask_confirm(QWidget* parent, const QString& title, const QString& text)
{
    return installed().confirm(parent, title, text);
}

QStringList ask_open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return installed().open_files(parent, caption, dir, filter);
}

QString ask_open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return installed().open_file(parent, caption, dir, filter);
}

QString ask_save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return installed().save_file(parent, caption, dir, filter);
}

QString ask_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    return installed().directory(parent, caption, dir);
}

} // namespace lumivale
