#pragma once

#include <QDialog>
#include <QString>

namespace lumivale {

// The history browser over one output directory's state database: pages, filters, details and
// CSV export. Run modally; returns nothing to the caller.
class HistoryDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryDialog)

public:
    // `output` is the output directory as the main window expanded it.
    explicit HistoryDialog(const QString& output, QWidget* parent = nullptr);
    ~HistoryDialog() override;
};

} // namespace lumivale
