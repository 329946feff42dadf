#include "ui/dialogs/browser_check_worker.h"

#include <QDir>

#include "app/error.h"
#include "targets/browser.h"

namespace lumivale {

BrowserCheckWorker::BrowserCheckWorker(const QString& program, QObject* parent) : QThread(parent), program_(program) {}

BrowserCheckWorker::~BrowserCheckWorker()
{
    wait();
}

void BrowserCheckWorker::run()
{
    try {
        const BrowserVersion found = check_browser(program_);
        emit done(true, QStringLiteral("%1（%2）").arg(found.version, QDir::toNativeSeparators(found.program)));
    } catch (...) {
        emit done(false, current_failure_message());
    }
}

} // namespace lumivale
