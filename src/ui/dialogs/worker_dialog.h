#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;

namespace lumivale {

class HistoryWorker;
struct HistoryResult;

// A dialog that never closes while its background thread runs: cancelling or closing the window
// during a run asks the thread to stop and keeps the dialog open; once the thread has finished,
// the dialog closes as rejected. With no thread running both close at once.
class WorkerDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WorkerDialog)

public:
    void reject() override;

protected:
    explicit WorkerDialog(QWidget* parent = nullptr);

    void closeEvent(QCloseEvent* event) override;

    // Whether the thread runs (until its end has been handled).
    virtual bool worker_running() const = 0;
    // Asks the running thread to stop and says so in the dialog; called for every close request
    // while it runs.
    virtual void stop_worker() = 0;
    // For the handler of the thread's end, once worker_running() is false: closes the dialog when
    // a close was waiting for the thread.
    void worker_finished();

    bool closing() const { return closing_; }

private:
    bool closing_ = false;
};

// A WorkerDialog that reads an output directory's history on one HistoryWorker at a time, with a
// status line for its progress: "正在读取…" at first, "读取失败：{message}" after a failure and
// `stopping_text` while a close waits for the read. The subclass places status_line() in its
// layout and handles the results.
class HistoryReadDialog : public WorkerDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryReadDialog)

protected:
    HistoryReadDialog(const QString& stopping_text, QWidget* parent);

    // The word-wrapped status line (object name "hint"); the dialog owns it.
    QLabel* status_line() const { return status_; }
    // Runs `worker` (made with this dialog as parent); while a read runs, a second one is
    // discarded unstarted. Its result goes to read_done, a failure to read_failed, and its end,
    // once the thread is gone, to read_finished.
    void start_read(HistoryWorker* worker);

    virtual void read_done(const HistoryResult& result) = 0;
    // Shows "读取失败：" and the message on the status line.
    virtual void read_failed(const QString& message);
    virtual void read_finished() {}

    bool worker_running() const override { return worker_ != nullptr; }
    void stop_worker() override;

private:
    void worker_ended();

    const QString stopping_text_;
    QLabel* status_;
    HistoryWorker* worker_ = nullptr;
};

} // namespace lumivale
