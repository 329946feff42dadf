#pragma once

#include <QString>
#include <QThread>

namespace lumivale {

// Starts the browser program once off the GUI thread (check_browser) and reports once through
// `done` (queued to the GUI thread): the program and its version, or why it did not start. Never
// touches a widget.
class BrowserCheckWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserCheckWorker)

public:
    // `program` as typed; empty looks for an installed browser.
    explicit BrowserCheckWorker(const QString& program, QObject* parent = nullptr);
    // Waits for the check: it ends by itself within its time limit.
    ~BrowserCheckWorker() override;

signals:
    void done(bool ok, const QString& text);

protected:
    void run() override;

private:
    const QString program_;
};

} // namespace lumivale
