#pragma once

#include <QDialog>

namespace lumivale {

// The built-in usage guide; the caller runs it modally. Closed by its close button or Escape.
class UsageInstructions final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageInstructions)

public:
    explicit UsageInstructions(QWidget* parent = nullptr);
    ~UsageInstructions() override;
};

} // namespace lumivale
