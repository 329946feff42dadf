#include "ui/dialogs/overview_model.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>

#include <QCollator>
#include <QColor>
#include <QDateTime>
#include <QSet>

#include "app/display.h"
#include "app/text.h"
#include "engine/target_checks.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

// Beyond this many runs of changed rows a refresh announces all rows at once.
constexpr size_t MAX_CHANGED_RUNS = 256;

// Long values are shown whole in their tool tip up to this many code points.
constexpr int TIP_LIMIT = 1000;

const QColor DANGER(0xe2, 0x54, 0x65);
const QColor MUTED(0x8e, 0x98, 0xa8);

QStringList fixed_headers()
{
    return {QStringLiteral("名称"), QStringLiteral("地址"), QStringLiteral("状态"), QStringLiteral("最近检查"),
            QStringLiteral("最近变化")};
}

QString tip_of_value(const QString& text)
{
    const int length = code_point_length(text);
    return length > TIP_LIMIT ? cut_code_points(text, TIP_LIMIT) + QStringLiteral("…") : text;
}

} // namespace

QString cell_text(const OverviewRow& row, int column)
{
    switch (column) {
    case NAME_COLUMN:
        return one_line(member_text(row.target, target_key::LABEL));
    case ADDRESS_COLUMN:
        return one_line(member_text(row.target, target_key::LOCATOR));
    case STATE_COLUMN:
        return overview_state_text(row);
    case CHECKED_COLUMN:
        return overview_time(row.last_checked);
    case CHANGED_COLUMN:
        return overview_time(row.last_change);
    default:
        break;
    }
    const size_t field = size_t(column - FIELD_COLUMNS);
    if (column < FIELD_COLUMNS || field >= row.values.size())
        return QString();
    const OverviewValue& value = row.values[field];
    if (value.state == OverviewValue::State::present)
        return display_value(value.text);
    return overview_value_label(value);
}

QString cell_tip(const OverviewRow& row, int column)
{
    switch (column) {
    case NAME_COLUMN: {
        const QString label = member_text(row.target, target_key::LABEL);
        return row.in_sources ? label : label + QStringLiteral("\n已不在当前来源中，不再检查");
    }
    case ADDRESS_COLUMN:
        return member_text(row.target, target_key::LOCATOR);
    case STATE_COLUMN:
        if (row.failures > 0)
            return row.error.isEmpty() ? QStringLiteral("最近一次检查失败") : row.error;
        return row.checked ? QStringLiteral("最近一次检查正常") : QStringLiteral("尚未检查");
    case CHECKED_COLUMN:
        return row.last_checked;
    case CHANGED_COLUMN:
        return row.last_change.isEmpty() ? QStringLiteral("尚无字段变化") : row.last_change;
    default:
        break;
    }
    const size_t field = size_t(column - FIELD_COLUMNS);
    if (column < FIELD_COLUMNS || field >= row.values.size())
        return QString();
    const OverviewValue& value = row.values[field];
    switch (value.state) {
    case OverviewValue::State::present:
        return tip_of_value(value.text);
    case OverviewValue::State::missing:
        return QStringLiteral("最近一次检查未找到这个字段");
    case OverviewValue::State::failed:
        return value.text;
    case OverviewValue::State::unread:
        break;
    }
    return QStringLiteral("尚未按当前规则取得这个字段");
}

CellTone cell_tone(const OverviewRow& row, int column)
{
    switch (column) {
    case NAME_COLUMN:
        return row.in_sources ? CellTone::plain : CellTone::muted;
    case STATE_COLUMN:
        return row.failures > 0 ? CellTone::danger : row.checked ? CellTone::plain : CellTone::muted;
    default:
        break;
    }
    const size_t field = size_t(column - FIELD_COLUMNS);
    if (column < FIELD_COLUMNS || field >= row.values.size())
        return CellTone::plain;
    switch (row.values[field].state) {
    case OverviewValue::State::missing:
        return CellTone::muted;
    case OverviewValue::State::failed:
        return CellTone::danger;
    default:
        return CellTone::plain;
    }
}

namespace {

// Dense ranks of `size` items under `less`: equal items share a rank.
template <typename Less> std::vector<int> ranks_by(size_t size, Less less)
{
    std::vector<int> order(size);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<int> ranks(size);
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && less(order[i - 1], order[i]))
            ++rank;
        ranks[size_t(order[i])] = rank;
    }
    return ranks;
}

template <typename Key> std::vector<int> key_ranks(const std::vector<OverviewRow>& rows, Key key)
{
    std::vector<decltype(key(rows.front()))> keys;
    keys.reserve(rows.size());
    for (const OverviewRow& row : rows)
        keys.push_back(key(row));
    return ranks_by(rows.size(), [&keys](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
}

std::vector<int> text_ranks(const std::vector<OverviewRow>& rows, int column)
{
    // Names sort as a Chinese reader expects (by pinyin), digits by their number: 9 before 10.
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(rows.size());
    for (const OverviewRow& row : rows)
        keys.push_back(collator.sortKey(cell_text(row, column)));
    return ranks_by(rows.size(), [&keys](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
}

bool same_row(const OverviewRow& a, const OverviewRow& b)
{
    if (a.in_sources != b.in_sources || a.checked != b.checked || a.failures != b.failures ||
        a.last_checked != b.last_checked || a.last_change != b.last_change || a.error != b.error ||
        a.latest_file != b.latest_file || a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (a.values[i].state != b.values[i].state || a.values[i].text != b.values[i].text)
            return false;
    }
    return member_text(a.target, target_key::LABEL) == member_text(b.target, target_key::LABEL) &&
           member_text(a.target, target_key::LOCATOR) == member_text(b.target, target_key::LOCATOR);
}

} // namespace

OverviewSnapshot::OverviewSnapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                                   std::shared_ptr<const std::vector<Json>> sources, QStringList reports,
                                   const OverviewSnapshot* previous)
    : rows_(std::move(rows)), sources_(std::move(sources)), reports_(std::move(reports))
{
    static std::atomic<long long> serials{0};
    serial_ = ++serials;
    for (const FieldRule& field : task.fields)
        field_names_ << field.name;
    ids_.reserve(rows_.size());
    index_of_.reserve(int(rows_.size()));
    for (const OverviewRow& row : rows_) {
        ids_.push_back(member_text(row.target, target_key::ID));
        index_of_.insert(ids_.back(), int(ids_.size()) - 1);
    }
    ranks_.resize(size_t(columns()));
    ranked_ = std::make_unique<std::once_flag[]>(size_t(columns()));
    if (!previous)
        return;
    compared_with_ = previous->serial_;
    from_compared_.assign(previous->rows_.size(), -1);
    changed_rows_.assign(rows_.size(), 1);
    changed_ = previous->field_names_ != field_names_ || previous->rows_.size() != rows_.size();
    for (size_t i = 0; i < previous->rows_.size(); ++i) {
        const int now = index_of(previous->ids_[i]);
        from_compared_[i] = now;
        if (now < 0) {
            changed_ = true;
            continue;
        }
        const bool differs = !same_row(previous->rows_[i], rows_[size_t(now)]);
        changed_rows_[size_t(now)] = differs ? 1 : 0;
        changed_ = changed_ || differs;
    }
    // With other columns every cell is new.
    if (previous->field_names_ != field_names_)
        changed_rows_.clear();
}

const std::vector<int>& OverviewSnapshot::ranks(int column) const
{
    std::call_once(ranked_[size_t(column)], [this, column] {
        if (column == STATE_COLUMN) {
            ranks_[size_t(column)] = key_ranks(rows_, [](const OverviewRow& row) {
                return std::make_pair(row.failures > 0 ? 2 : row.checked ? 1 : 0, row.failures);
            });
        } else if (column == CHECKED_COLUMN) {
            ranks_[size_t(column)] = key_ranks(rows_, [](const OverviewRow& row) { return row.last_checked_msecs; });
        } else if (column == CHANGED_COLUMN) {
            ranks_[size_t(column)] = key_ranks(rows_, [](const OverviewRow& row) { return row.last_change_msecs; });
        } else {
            ranks_[size_t(column)] = text_ranks(rows_, column);
        }
    });
    return ranks_[size_t(column)];
}

std::shared_ptr<const OverviewSnapshot> make_snapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                                                      std::shared_ptr<const std::vector<Json>> sources,
                                                      QStringList reports, const OverviewSnapshot* previous)
{
    return std::make_shared<const OverviewSnapshot>(task, std::move(rows), std::move(sources), std::move(reports),
                                                    previous);
}

std::vector<int> display_order(const OverviewSnapshot& snapshot, const OverviewView& view, qint64 now_msecs)
{
    const std::vector<OverviewRow>& rows = snapshot.rows();
    std::vector<int> order;
    order.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const OverviewRow& row = rows[i];
        if ((row.in_sources || view.show_stale) && overview_matches(row, view.filter, now_msecs) &&
            overview_search_matches(row, view.search))
            order.push_back(int(i));
    }
    if (view.sort_column >= 0 && view.sort_column < snapshot.columns() && !rows.empty()) {
        const std::vector<int>& ranks = snapshot.ranks(view.sort_column);
        const bool descending = view.sort_order == Qt::DescendingOrder;
        std::stable_sort(order.begin(), order.end(), [&ranks, descending](int a, int b) {
            return descending ? ranks[size_t(a)] > ranks[size_t(b)] : ranks[size_t(a)] < ranks[size_t(b)];
        });
    }
    return order;
}

OverviewModel::OverviewModel(QObject* parent)
    : QAbstractTableModel(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

int OverviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FIELD_COLUMNS + int(field_names_.size());
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !snapshot_ || index.row() >= int(rows_.size()))
        return QVariant();
    const OverviewRow& row = snapshot_->rows()[size_t(rows_[size_t(index.row())])];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cell_text(row, column);
    case Qt::ToolTipRole: {
        const QString tip = cell_tip(row, column);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        switch (cell_tone(row, column)) {
        case CellTone::danger:
            return DANGER;
        case CellTone::muted:
            return MUTED;
        case CellTone::plain:
            break;
        }
        break;
    default:
        break;
    }
    return QVariant();
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    const QString name = section < FIELD_COLUMNS ? fixed_headers()[section] : field_names_[section - FIELD_COLUMNS];
    if (role == Qt::DisplayRole)
        return one_line(name);
    if (role == Qt::ToolTipRole && section >= FIELD_COLUMNS)
        return QStringLiteral("字段“%1”按当前规则的最新值；点击表头排序").arg(name);
    return QVariant();
}

void OverviewModel::sort(int column, Qt::SortOrder order)
{
    OverviewView view = view_;
    view.sort_column = column;
    view.sort_order = order;
    set_view(view);
}

void OverviewModel::set_view(const OverviewView& view)
{
    view_ = view;
    if (snapshot_)
        show(snapshot_, display_order(*snapshot_, view_, now()));
}

void OverviewModel::apply(std::shared_ptr<const OverviewSnapshot> snapshot, std::vector<int> order,
                          const OverviewView& view)
{
    if (view != view_)
        order = display_order(*snapshot, view_, now());
    show(std::move(snapshot), std::move(order));
}

void OverviewModel::set_columns(const QStringList& field_names)
{
    if (field_names == field_names_)
        return;
    const int before = field_names_.size();
    const int after = field_names.size();
    if (after < before) {
        beginRemoveColumns(QModelIndex(), FIELD_COLUMNS + after, FIELD_COLUMNS + before - 1);
        field_names_ = field_names_.mid(0, after);
        endRemoveColumns();
    } else if (after > before) {
        beginInsertColumns(QModelIndex(), FIELD_COLUMNS + before, FIELD_COLUMNS + after - 1);
        field_names_ += field_names.mid(before);
        endInsertColumns();
    }
    field_names_ = field_names;
    if (after > 0)
        emit headerDataChanged(Qt::Horizontal, FIELD_COLUMNS, FIELD_COLUMNS + after - 1);
}

void OverviewModel::show(std::shared_ptr<const OverviewSnapshot> next, std::vector<int> order)
{
    // Where each row of the new snapshot stands in the new order (-1: not shown).
    std::vector<int> position(next->rows().size(), -1);
    for (size_t i = 0; i < order.size(); ++i)
        position[size_t(order[i])] = int(i);
    // The new snapshot's row of each table row; a read compared with the snapshot shown says so
    // without looking the targets up.
    std::vector<int> carried(rows_.size(), -1);
    // A read compared with the snapshot shown also knows which rows differ.
    const bool compared = snapshot_ && next->compared_with() == snapshot_->serial();
    if (snapshot_) {
        for (size_t row = 0; row < rows_.size(); ++row) {
            const int old = rows_[row];
            carried[row] = next == snapshot_ ? old
                           : compared        ? next->from_compared()[size_t(old)]
                                             : next->index_of(snapshot_->id(old));
        }
    }
    const auto stays = [&](int row) {
        return carried[size_t(row)] >= 0 && position[size_t(carried[size_t(row)])] >= 0;
    };

    // 1. Rows that leave, bottom up, in contiguous runs.
    for (int end = int(rows_.size()) - 1; end >= 0;) {
        if (stays(end)) {
            --end;
            continue;
        }
        int begin = end;
        while (begin > 0 && !stays(begin - 1))
            --begin;
        beginRemoveRows(QModelIndex(), begin, end);
        rows_.erase(rows_.begin() + begin, rows_.begin() + end + 1);
        carried.erase(carried.begin() + begin, carried.begin() + end + 1);
        endRemoveRows();
        end = begin - 1;
    }

    // 2. The rows that stay now read the new snapshot; the columns follow its fields.
    const bool content_changed = snapshot_ && snapshot_ != next && (!compared || next->changed());
    rows_ = std::move(carried);
    if (snapshot_ != next) {
        if (snapshot_)
            retired_.push_back(std::move(snapshot_));
        snapshot_ = std::move(next);
    }
    set_columns(snapshot_->field_names());

    // 3. Rows that arrive, at the end.
    std::vector<char> shown(position.size(), 0);
    for (const int row : rows_)
        shown[size_t(row)] = 1;
    std::vector<int> arriving;
    for (const int row : order) {
        if (!shown[size_t(row)])
            arriving.push_back(row);
    }
    if (!arriving.empty()) {
        beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + arriving.size()) - 1);
        rows_.insert(rows_.end(), arriving.begin(), arriving.end());
        endInsertRows();
    }

    // 4. Into the new order, with selection and current row moving along.
    if (rows_ != order) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before)
            after << createIndex(position[size_t(rows_[size_t(index.row())])], index.column());
        rows_ = std::move(order);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // 5. The cells themselves, in runs of changed rows: the view repaints only where a run meets
    // what it shows, and a refresh that changed nothing in sight costs no painting.
    if (!content_changed || rows_.empty())
        return;
    const int last_column = columnCount() - 1;
    std::vector<std::pair<int, int>> runs;
    if (compared) {
        for (int row = 0; row < int(rows_.size()); ++row) {
            if (!snapshot_->row_changed(rows_[size_t(row)]))
                continue;
            if (!runs.empty() && runs.back().second == row - 1)
                runs.back().second = row;
            else
                runs.emplace_back(row, row);
        }
    }
    if (!compared || runs.size() > MAX_CHANGED_RUNS)
        runs.assign(1, {0, int(rows_.size()) - 1});
    for (const auto& [first, last] : runs)
        emit dataChanged(index(first, 0), index(last, last_column));
}

const OverviewRow* OverviewModel::row_at(int row) const
{
    if (!snapshot_ || row < 0 || row >= int(rows_.size()))
        return nullptr;
    return &snapshot_->rows()[size_t(rows_[size_t(row)])];
}

QStringList export_header(const OverviewSnapshot& snapshot)
{
    QStringList header = {QStringLiteral("名称"),     QStringLiteral("地址"),     QStringLiteral("状态"),
                          QStringLiteral("失败原因"), QStringLiteral("最近检查"), QStringLiteral("最近变化")};
    return header + snapshot.field_names();
}

std::vector<QStringList> export_rows(const OverviewSnapshot& snapshot, const std::vector<int>& rows)
{
    std::vector<QStringList> records;
    records.reserve(rows.size());
    for (const int index : rows) {
        const OverviewRow& row = snapshot.rows()[size_t(index)];
        QStringList cells = {member_text(row.target, target_key::LABEL),
                             member_text(row.target, target_key::LOCATOR),
                             overview_state_text(row),
                             row.error,
                             row.last_checked,
                             row.last_change};
        for (const OverviewValue& value : row.values) {
            if (value.state == OverviewValue::State::present)
                cells << value.text;
            else if (value.state == OverviewValue::State::failed)
                cells << overview_value_label(value) + QStringLiteral("：") + value.text;
            else
                cells << overview_value_label(value);
        }
        records.push_back(std::move(cells));
    }
    return records;
}

} // namespace lumivale
