#include "ui/dialogs/advanced_dialog.h"

namespace lumivale {

// Interim body until the settings pages land: it hands back the options it was given.
AdvancedDialog::AdvancedDialog(const Json& options, QWidget* parent) : QDialog(parent), options_(options) {}

AdvancedDialog::~AdvancedDialog() = default;

} // namespace lumivale
