#include "ui/dialogs/usage_instructions.h"

namespace lumivale {

// Interim body until the guide lands.
UsageInstructions::UsageInstructions(QWidget* parent) : QDialog(parent) {}

UsageInstructions::~UsageInstructions() = default;

} // namespace lumivale
