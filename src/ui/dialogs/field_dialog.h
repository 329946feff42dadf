#pragma once

#include <QDialog>

#include "app/json.h"
#include "extract/field_rule.h"

namespace lumivale {

// The field wizard: finds a value on a sample page, sets the rule and its notice condition.
// Run modally; once accepted, result_rule() is a validated rule. A new field starts from the
// dialog's own default; an edited one keeps its id and enabled flag.
class FieldDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldDialog)

public:
    // `sources` is the main window's sources text, `options` its current options; `rule` is the
    // field to edit, or null for a new one (copied; the pointer is not kept).
    FieldDialog(const QString& sources, const Json& options, const FieldRule* rule, QWidget* parent = nullptr);
    ~FieldDialog() override;

    const FieldRule& result_rule() const { return result_rule_; }

private:
    FieldRule result_rule_;
};

} // namespace lumivale
