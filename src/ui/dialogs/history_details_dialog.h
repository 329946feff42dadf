#pragma once

#include <QDialog>

#include "app/json.h"

class QTextEdit;

namespace lumivale {

// One recorded event in full: its whole payload as indented JSON, read-only, to read and copy.
class HistoryDetailsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryDetailsDialog)

public:
    explicit HistoryDetailsDialog(const Json& payload, QWidget* parent = nullptr);
    ~HistoryDetailsDialog() override;

private:
    Json payload_;
    QTextEdit* text_;
};

} // namespace lumivale
