#include "ui/dialogs/worker_dialog.h"

#include <QCloseEvent>
#include <QLabel>

#include "ui/dialogs/history_worker.h"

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

HistoryReadDialog::HistoryReadDialog(const QString& stopping_text, QWidget* parent)
    : WorkerDialog(parent), stopping_text_(stopping_text), status_(new QLabel(this))
{
    status_->setObjectName(QStringLiteral("hint"));
    status_->setWordWrap(true);
    status_->setText(QStringLiteral("正在读取…"));
}

void HistoryReadDialog::start_read(HistoryWorker* worker)
{
    if (worker_) {
        delete worker;
        return;
    }
    worker_ = worker;
    // Queued: the worker's thread must not touch widgets.
    connect(worker_, &HistoryWorker::result, this, &HistoryReadDialog::read_done, Qt::QueuedConnection);
    connect(worker_, &HistoryWorker::failed, this, &HistoryReadDialog::read_failed, Qt::QueuedConnection);
    connect(worker_, &QThread::finished, this, &HistoryReadDialog::worker_ended, Qt::QueuedConnection);
    worker_->start();
}

void HistoryReadDialog::read_failed(const QString& message)
{
    status_->setText(QStringLiteral("读取失败：") + message);
}

void HistoryReadDialog::stop_worker()
{
    worker_->stop();
    status_->setText(stopping_text_);
}

void HistoryReadDialog::worker_ended()
{
    if (!worker_)
        return;
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    read_finished();
    worker_finished();
}

} // namespace lumivale
