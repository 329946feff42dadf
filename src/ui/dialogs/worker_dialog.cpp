#include "ui/dialogs/worker_dialog.h"

#include <QCloseEvent>

namespace lumivale {

WorkerDialog::WorkerDialog(QWidget* parent) : QDialog(parent) {}

void WorkerDialog::reject()
{
    if (worker_running()) {
        closing_ = true;
        stop_worker();
        return;
    }
    QDialog::reject();
}

void WorkerDialog::closeEvent(QCloseEvent* event)
{
    if (worker_running()) {
        closing_ = true;
        stop_worker();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void WorkerDialog::worker_finished()
{
    if (closing_)
        QDialog::reject();
}

} // namespace lumivale
