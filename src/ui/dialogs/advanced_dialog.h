#pragma once

#include <QDialog>

#include "app/json.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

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

    // Checks headers, proxy and browser identification; on the first fault shows it in a warning
    // box and stays open with nothing changed, else writes the edited keys and closes.
    void accept() override;

private:
    QWidget* build_network();
    QWidget* build_notices();
    // The edited options, or throws Error with the first fault's message.
    Json edited_options() const;

    Json options_;
    QSpinBox* workers_ = nullptr;
    QSpinBox* timeout_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QSpinBox* max_mb_ = nullptr;
    QSpinBox* host_gap_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QLineEdit* user_agent_ = nullptr;
    QLineEdit* proxy_ = nullptr;
    QCheckBox* use_system_proxy_ = nullptr;
    QPlainTextEdit* headers_ = nullptr;
    QSpinBox* cooldown_ = nullptr;
    QSpinBox* failure_threshold_ = nullptr;
    QCheckBox* failure_notice_ = nullptr;
    QCheckBox* notify_initial_ = nullptr;
    QCheckBox* rescan_ = nullptr;
};

} // namespace lumivale
