#include "ui/dialogs/field_dialog.h"

namespace lumivale {

// Interim body until the wizard lands: it only carries the rule it was given.
FieldDialog::FieldDialog(const QString&, const Json&, const FieldRule* rule, QWidget* parent) : QDialog(parent)
{
    if (rule)
        result_rule_ = *rule;
}

FieldDialog::~FieldDialog() = default;

} // namespace lumivale
