#pragma once

#include <QDialog>

class QCloseEvent;

namespace lumivale {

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

} // namespace lumivale
