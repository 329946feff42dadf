#pragma once

#include <functional>
#include <memory>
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

// One target as the table shows it: its cells' texts, tool tips and tones, one per column.
struct OverviewLine
{
    QString id;
    QStringList texts;
    QStringList tips;
    std::vector<CellTone> tones;
};

// One read of the overview, made on the reader's thread and never changed after: the rows, their
// lines, and per column every row's rank in that column's order (equal cells share a rank), so
// that the window's thread sorts by comparing numbers.
struct OverviewSnapshot
{
    QStringList field_names;
    std::vector<OverviewRow> rows;
    std::vector<OverviewLine> lines;
    std::vector<std::vector<int>> ranks;
    QHash<QString, int> index_of;
    // The targets the sources gave, for the next read of the same task.
    std::shared_ptr<const std::vector<Json>> sources;
    QStringList reports;
    // Numbers this snapshot and the one it was compared with (0 for none); `changed` tells
    // whether any line differs from that one's.
    long long serial = 0;
    long long compared_with = 0;
    bool changed = true;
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

// The lines and ranks of `rows`; `previous` (may be null) decides `changed`. For the reader's thread.
std::shared_ptr<const OverviewSnapshot> make_snapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                                                      std::shared_ptr<const std::vector<Json>> sources,
                                                      QStringList reports, const OverviewSnapshot* previous);

// The rows `view` shows, as indices into the snapshot, in its order (ties in the order of the
// sources). "Recently" in the filter counts back from `now_msecs`.
std::vector<int> display_order(const OverviewSnapshot& snapshot, const OverviewView& view, qint64 now_msecs);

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
    // The snapshot row a table row shows, or null.
    const OverviewRow* row_at(int row) const;
    // The rows shown, in order, as the CSV export writes them: full values, no cuts.
    std::vector<QStringList> export_rows() const;
    QStringList export_header() const;

    // Time source for the "recently changed" filter; tests move it.
    void set_clock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    qint64 now() const { return clock_(); }

private:
    void show(std::shared_ptr<const OverviewSnapshot> snapshot, std::vector<int> order);
    void set_columns(const QStringList& field_names);
    QString id_at(int row) const;

    std::shared_ptr<const OverviewSnapshot> snapshot_;
    QStringList field_names_;
    // Snapshot row of each table row.
    std::vector<int> rows_;
    OverviewView view_;
    std::function<qint64()> clock_;
};

} // namespace lumivale
