#pragma once

#include <QDialog>

#include "app/json.h"

namespace lumivale {

// The advanced settings: network, reading, notices and scanning options of a task.
// Run modally; once accepted, options() is the complete option set (all nineteen keys).
class AdvancedDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdvancedDialog)

public:
    explicit AdvancedDialog(const Json& options, QWidget* parent = nullptr);
    ~AdvancedDialog() override;

    const Json& options() const { return options_; }

private:
    Json options_;
};

} // namespace lumivale
