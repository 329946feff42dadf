#pragma once

#include <deque>
#include <vector>

#include <QString>
#include <QStringList>

#include "ui/dialogs/prompts.h"

namespace lumivale {

// Answers every message box and file dialog for one test: records what was shown and hands out
// queued answers (an empty answer when none is queued, which reads as "cancelled").
class PromptRecorder final
{
public:
    struct Shown
    {
        BoxKind kind;
        QString title;
        QString text;
    };
    struct Asked
    {
        QString what; // "open_files", "open_file", "save_file", "directory", "confirm"
        QString caption;
        QString dir;
        QString filter;
    };

    PromptRecorder()
    {
        Prompts fake;
        fake.message = [this](QWidget*, BoxKind kind, const QString& title, const QString& text) {
            messages.push_back({kind, title, text});
        };
        fake.confirm = [this](QWidget*, const QString& title, const QString&) {
            asked.push_back({QStringLiteral("confirm"), title, {}, {}});
            return confirm_answer;
        };
        fake.open_files = [this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            asked.push_back({QStringLiteral("open_files"), caption, dir, filter});
            return next().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        fake.open_file = [this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            asked.push_back({QStringLiteral("open_file"), caption, dir, filter});
            return next();
        };
        fake.save_file = [this](QWidget*, const QString& caption, const QString& dir, const QString& filter) {
            asked.push_back({QStringLiteral("save_file"), caption, dir, filter});
            return next();
        };
        fake.directory = [this](QWidget*, const QString& caption, const QString& dir) {
            asked.push_back({QStringLiteral("directory"), caption, dir, {}});
            return next();
        };
        previous_ = set_prompts(std::move(fake));
    }
    ~PromptRecorder() { set_prompts(previous_); }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    // Queues the answer of the next file dialog; several files of one answer are joined by "\n".
    void answer(const QString& value) { answers_.push_back(value); }

    std::vector<Shown> messages;
    std::vector<Asked> asked;
    bool confirm_answer = false;

private:
    QString next()
    {
        if (answers_.empty())
            return {};
        QString value = answers_.front();
        answers_.pop_front();
        return value;
    }

    std::deque<QString> answers_;
    Prompts previous_;
};

} // namespace lumivale
