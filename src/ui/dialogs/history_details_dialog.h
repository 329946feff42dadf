#pragma once

#include <QDialog>

#include "app/json.h"

class QBoxLayout;
class QLabel;
class QTextEdit;

namespace lumivale {

// One recorded event in full: its whole payload as indented JSON, read-only, to read and copy.
// Above it, for a change, the old and new values side by side (one above the other when the
// dialog is narrow) with removed text marked in the old value and added text in the new one.
class HistoryDetailsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryDetailsDialog)

public:
    explicit HistoryDetailsDialog(const Json& payload, QWidget* parent = nullptr);
    ~HistoryDetailsDialog() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build_comparison();

    Json payload_;
    QTextEdit* text_;
    QBoxLayout* sides_ = nullptr;
};

} // namespace lumivale
