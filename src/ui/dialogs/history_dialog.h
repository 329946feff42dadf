#pragma once

#include <vector>

#include <QString>

#include "app/json.h"
#include "extract/field_rule.h"
#include "ui/dialogs/worker_dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace lumivale {

// The history browser over one output directory's state database: pages, filters, details and
// CSV export. Run modally; returns nothing to the caller. All reads run on a HistoryWorker; the
// dialog never closes while one runs (a close stops it and waits).
class HistoryDialog final : public HistoryReadDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryDialog)

public:
    // `output` is the output directory as the main window expanded it.
    explicit HistoryDialog(const QString& output, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // The task's current field rules; the trend chart draws the threshold of the rule whose name
    // is the event's field.
    void set_rules(const std::vector<FieldRule>& rules);
    // Shows only the events of one target (by its id), named in the title; set before the dialog runs.
    void show_only_target(const QString& target_id, const QString& name);

protected:
    void read_done(const HistoryResult& result) override;
    void read_failed(const QString& message) override;
    void read_finished() override;

private:
    // Starts a worker with the filters as the controls show them now; does nothing while one runs.
    void load(long long before = 0, const QString& export_path = QString());
    void next_page();
    void export_csv();
    void details(int row);
    // The trend chart of the selected row's target and field.
    void show_trend();
    void update_trend_button();

    const QString output_;
    QComboBox* kind_;
    QLineEdit* search_;
    QPushButton* newest_;
    QPushButton* older_;
    QPushButton* export_;
    QPushButton* trend_;
    QTableWidget* table_;
    std::vector<Json> rows_;
    // Whether older matching events exist beyond the page on screen.
    bool more_ = false;
    // The kind filter changed while a read ran: the page is read again once it ends.
    bool reload_pending_ = false;
    std::vector<FieldRule> rules_;
    QString target_id_;
    bool worker_exports_ = false;
};

} // namespace lumivale
