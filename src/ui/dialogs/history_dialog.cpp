#include "ui/dialogs/history_dialog.h"

namespace lumivale {

// Interim body until the browser lands.
HistoryDialog::HistoryDialog(const QString&, QWidget* parent) : QDialog(parent) {}

HistoryDialog::~HistoryDialog() = default;

} // namespace lumivale
