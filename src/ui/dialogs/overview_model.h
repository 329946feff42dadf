#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include "app/json.h"
#include "engine/target_overview.h"

namespace lumivale {

// The fixed columns of the overview; one column per enabled field follows them.
enum OverviewColumn { NAME_COLUMN, ADDRESS_COLUMN, STATE_COLUMN, CHECKED_COLUMN, CHANGED_COLUMN, FIELD_COLUMNS };

// How a cell's text is coloured.
enum class CellTone : unsigned char { plain, danger, muted };

// A cell as the table shows it, worked out from its row when it is asked for.
QString cell_text(const OverviewRow& row, int column);
QString cell_tip(const OverviewRow& row, int column);
CellTone cell_tone(const OverviewRow& row, int column);

// One read of the overview, made on the reader's thread and never changed after, except for the
// sort ranks, which are worked out once per column on first use (on any thread): per column every
// row's rank in that column's order (equal cells share a rank), so sorting compares numbers.
class OverviewSnapshot final
{
public:
    OverviewSnapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                     std::shared_ptr<const std::vector<Json>> sources, QStringList reports,
                     const OverviewSnapshot* previous);
    OverviewSnapshot(const OverviewSnapshot&) = delete;
    OverviewSnapshot& operator=(const OverviewSnapshot&) = delete;

    const QStringList& field_names() const { return field_names_; }
    const std::vector<OverviewRow>& rows() const { return rows_; }
    int columns() const { return FIELD_COLUMNS + int(field_names_.size()); }
    const QString& id(int row) const { return ids_[size_t(row)]; }
    // The row of a target id, or -1.
    int index_of(const QString& id) const { return index_of_.value(id, -1); }
    const std::vector<int>& ranks(int column) const;

    // The targets the sources gave, for the next read of the same task, and what they reported.
    const std::shared_ptr<const std::vector<Json>>& sources() const { return sources_; }
    const QStringList& reports() const { return reports_; }

    // This snapshot's number and the one it was compared with (0 for none); `changed` tells
    // whether any row differs from that one's, `from_compared` maps that one's rows to these (-1
    // for a target that is gone).
    long long serial() const { return serial_; }
    long long compared_with() const { return compared_with_; }
    bool changed() const { return changed_; }
    const std::vector<int>& from_compared() const { return from_compared_; }
    // Whether a row differs from its counterpart in that one (or has none); all rows without one.
    bool row_changed(int row) const { return changed_rows_.empty() || changed_rows_[size_t(row)] != 0; }

private:
    QStringList field_names_;
    std::vector<OverviewRow> rows_;
    std::vector<QString> ids_;
    QHash<QString, int> index_of_;
    std::shared_ptr<const std::vector<Json>> sources_;
    QStringList reports_;
    long long serial_ = 0;
    long long compared_with_ = 0;
    bool changed_ = true;
    std::vector<int> from_compared_;
    std::vector<char> changed_rows_;
    mutable std::vector<std::vector<int>> ranks_;
    mutable std::unique_ptr<std::once_flag[]> ranked_;
};

// What the window shows of a snapshot.
struct OverviewView
{
    OverviewFilter filter = OverviewFilter::all;
    QString search;
    bool show_stale = false;
    int sort_column = -1;
    Qt::SortOrder sort_order = Qt::AscendingOrder;

    bool operator==(const OverviewView& other) const
    {
        return filter == other.filter && search == other.search && show_stale == other.show_stale &&
               sort_column == other.sort_column && sort_order == other.sort_order;
    }
    bool operator!=(const OverviewView& other) const { return !(*this == other); }
};

// A snapshot of `rows`, compared with `previous` (may be null). For the reader's thread.
std::shared_ptr<const OverviewSnapshot> make_snapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                                                      std::shared_ptr<const std::vector<Json>> sources,
                                                      QStringList reports, const OverviewSnapshot* previous);

// The rows `view` shows, as indices into the snapshot, in its order (ties in the order of the
// sources). "Recently" in the filter counts back from `now_msecs`.
std::vector<int> display_order(const OverviewSnapshot& snapshot, const OverviewView& view, qint64 now_msecs);

// The CSV export of the snapshot's `rows` (indices into it, in order): its header, then each row's
// cells with full values, no cuts. For the worker's thread: ten thousand rows are no work for the
// window's.
QStringList export_header(const OverviewSnapshot& snapshot);
std::vector<QStringList> export_rows(const OverviewSnapshot& snapshot, const std::vector<int>& rows);

// The overview's table. It is updated in place: a new snapshot or order removes, inserts and
// moves rows and announces changed cells, so the view keeps its selection, current row and scroll
// position; the model is never reset while shown.
class OverviewModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewModel)

public:
    explicit OverviewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Header clicks: the order changes, the rows stay.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows `snapshot`, in `order` when it was made for the current view, else in the order the
    // current view gives.
    void apply(std::shared_ptr<const OverviewSnapshot> snapshot, std::vector<int> order, const OverviewView& view);
    const OverviewView& view() const { return view_; }
    void set_view(const OverviewView& view);

    const OverviewSnapshot* snapshot() const { return snapshot_.get(); }
    std::shared_ptr<const OverviewSnapshot> shared_snapshot() const { return snapshot_; }
    // Snapshots this model no longer shows, handed over so that another thread frees them: freeing
    // ten thousand rows is no work for the window's thread.
    std::vector<std::shared_ptr<const OverviewSnapshot>> take_retired() { return std::move(retired_); }
    // The snapshot row a table row shows, or null.
    const OverviewRow* row_at(int row) const;
    // The snapshot rows shown, in the table's order.
    const std::vector<int>& shown_rows() const { return rows_; }

    // Time source for the "recently changed" filter; tests move it.
    void set_clock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    qint64 now() const { return clock_(); }

private:
    void show(std::shared_ptr<const OverviewSnapshot> snapshot, std::vector<int> order);
    void set_columns(const QStringList& field_names);

    std::shared_ptr<const OverviewSnapshot> snapshot_;
    QStringList field_names_;
    // Snapshot row of each table row.
    std::vector<int> rows_;
    OverviewView view_;
    std::function<qint64()> clock_;
    std::vector<std::shared_ptr<const OverviewSnapshot>> retired_;
};

} // namespace lumivale
