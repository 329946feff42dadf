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

OverviewLine line_of(const OverviewRow& row)
{
    OverviewLine line;
    line.id = member_text(row.target, target_key::ID);
    const auto cell = [&line](const QString& text, const QString& tip, CellTone tone = CellTone::plain) {
        line.texts << text;
        line.tips << tip;
        line.tones.push_back(tone);
    };
    const QString label = member_text(row.target, target_key::LABEL);
    if (row.in_sources)
        cell(one_line(label), label);
    else
        cell(one_line(label), label + QStringLiteral("\n已不在当前来源中，不再检查"), CellTone::muted);
    const QString locator = member_text(row.target, target_key::LOCATOR);
    cell(one_line(locator), locator);
    if (row.failures > 0)
        cell(overview_state_text(row), row.error.isEmpty() ? QStringLiteral("最近一次检查失败") : row.error,
             CellTone::danger);
    else if (row.checked)
        cell(overview_state_text(row), QStringLiteral("最近一次检查正常"));
    else
        cell(overview_state_text(row), QStringLiteral("尚未检查"), CellTone::muted);
    cell(overview_time(row.last_checked), row.last_checked);
    cell(overview_time(row.last_change), row.last_change.isEmpty() ? QStringLiteral("尚无字段变化") : row.last_change);
    for (const OverviewValue& value : row.values) {
        switch (value.state) {
        case OverviewValue::State::present:
            cell(display_value(value.text), tip_of_value(value.text));
            break;
        case OverviewValue::State::missing:
            cell(QStringLiteral("缺失"), QStringLiteral("最近一次检查未找到这个字段"), CellTone::muted);
            break;
        case OverviewValue::State::failed:
            cell(QStringLiteral("提取失败"), value.text, CellTone::danger);
            break;
        case OverviewValue::State::unread:
            cell(QString(), QStringLiteral("尚未按当前规则取得这个字段"));
            break;
        }
    }
    return line;
}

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

std::vector<int> text_ranks(const std::vector<OverviewLine>& lines, int column, const QCollator& collator)
{
    std::vector<QCollatorSortKey> keys;
    keys.reserve(lines.size());
    for (const OverviewLine& line : lines)
        keys.push_back(collator.sortKey(line.texts[column]));
    return ranks_by(lines.size(), [&keys](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
}

template <typename Key> std::vector<int> key_ranks(const std::vector<OverviewRow>& rows, Key key)
{
    std::vector<decltype(key(rows.front()))> keys;
    keys.reserve(rows.size());
    for (const OverviewRow& row : rows)
        keys.push_back(key(row));
    return ranks_by(rows.size(), [&keys](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
}

bool same_line(const OverviewLine& a, const OverviewLine& b)
{
    return a.texts == b.texts && a.tips == b.tips && a.tones == b.tones;
}

} // namespace

std::shared_ptr<const OverviewSnapshot> make_snapshot(const OverviewTask& task, std::vector<OverviewRow> rows,
                                                      std::shared_ptr<const std::vector<Json>> sources,
                                                      QStringList reports, const OverviewSnapshot* previous)
{
    auto snapshot = std::make_shared<OverviewSnapshot>();
    for (const FieldRule& field : task.fields)
        snapshot->field_names << field.name;
    snapshot->rows = std::move(rows);
    snapshot->sources = std::move(sources);
    snapshot->reports = std::move(reports);
    snapshot->lines.reserve(snapshot->rows.size());
    for (const OverviewRow& row : snapshot->rows) {
        snapshot->index_of.insert(member_text(row.target, target_key::ID), int(snapshot->lines.size()));
        snapshot->lines.push_back(line_of(row));
    }

    const std::vector<OverviewRow>& all = snapshot->rows;
    const int columns = FIELD_COLUMNS + int(task.fields.size());
    snapshot->ranks.resize(size_t(columns));
    if (!all.empty()) {
        // Names sort as a Chinese reader expects (by pinyin), digits by their number: 9 before 10.
        QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        for (int column = 0; column < columns; ++column) {
            if (column == STATE_COLUMN) {
                snapshot->ranks[size_t(column)] = key_ranks(all, [](const OverviewRow& row) {
                    return std::make_pair(row.failures > 0 ? 2 : row.checked ? 1 : 0, row.failures);
                });
            } else if (column == CHECKED_COLUMN) {
                snapshot->ranks[size_t(column)] =
                    key_ranks(all, [](const OverviewRow& row) { return time_msecs(row.last_checked); });
            } else if (column == CHANGED_COLUMN) {
                snapshot->ranks[size_t(column)] =
                    key_ranks(all, [](const OverviewRow& row) { return row.last_change_msecs; });
            } else {
                snapshot->ranks[size_t(column)] = text_ranks(snapshot->lines, column, collator);
            }
        }
    }

    static std::atomic<long long> serials{0};
    snapshot->serial = ++serials;
    snapshot->compared_with = previous ? previous->serial : 0;
    if (previous && previous->field_names == snapshot->field_names &&
        previous->lines.size() == snapshot->lines.size()) {
        snapshot->changed = false;
        for (size_t i = 0; i < snapshot->lines.size() && !snapshot->changed; ++i) {
            const auto found = previous->index_of.constFind(snapshot->lines[i].id);
            snapshot->changed = found == previous->index_of.constEnd() ||
                                !same_line(previous->lines[size_t(*found)], snapshot->lines[i]);
        }
    }
    return snapshot;
}

std::vector<int> display_order(const OverviewSnapshot& snapshot, const OverviewView& view, qint64 now_msecs)
{
    std::vector<int> order;
    order.reserve(snapshot.rows.size());
    for (size_t i = 0; i < snapshot.rows.size(); ++i) {
        const OverviewRow& row = snapshot.rows[i];
        if ((row.in_sources || view.show_stale) && overview_matches(row, view.filter, now_msecs) &&
            overview_search_matches(row, view.search))
            order.push_back(int(i));
    }
    if (view.sort_column >= 0 && size_t(view.sort_column) < snapshot.ranks.size()) {
        const std::vector<int>& ranks = snapshot.ranks[size_t(view.sort_column)];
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
    const OverviewLine& line = snapshot_->lines[size_t(rows_[size_t(index.row())])];
    const int column = index.column();
    if (column < 0 || column >= line.texts.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return line.texts[column];
    case Qt::ToolTipRole:
        return line.tips[column].isEmpty() ? QVariant() : QVariant(line.tips[column]);
    case Qt::ForegroundRole:
        switch (line.tones[size_t(column)]) {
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

QString OverviewModel::id_at(int row) const
{
    return snapshot_->lines[size_t(rows_[size_t(row)])].id;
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
    // Where each target of the new order stands in it.
    QHash<QString, int> position;
    position.reserve(int(order.size()));
    for (size_t i = 0; i < order.size(); ++i)
        position.insert(next->lines[size_t(order[i])].id, int(i));

    // 1. Rows that leave, bottom up, in contiguous runs.
    if (snapshot_) {
        for (int end = int(rows_.size()) - 1; end >= 0;) {
            if (position.contains(id_at(end))) {
                --end;
                continue;
            }
            int begin = end;
            while (begin > 0 && !position.contains(id_at(begin - 1)))
                --begin;
            beginRemoveRows(QModelIndex(), begin, end);
            rows_.erase(rows_.begin() + begin, rows_.begin() + end + 1);
            endRemoveRows();
            end = begin - 1;
        }
    }

    // 2. The rows that stay now read the new snapshot; the columns follow its fields.
    QSet<QString> staying;
    for (int& row : rows_) {
        const QString id = snapshot_->lines[size_t(row)].id;
        staying.insert(id);
        row = order[size_t(position.value(id))];
    }
    // A read compared with the snapshot shown knows whether any cell differs.
    const bool content_changed =
        snapshot_ && snapshot_ != next && (next->compared_with != snapshot_->serial || next->changed);
    snapshot_ = std::move(next);
    set_columns(snapshot_->field_names);

    // 3. Rows that arrive, at the end.
    std::vector<int> arriving;
    for (const int row : order) {
        if (!staying.contains(snapshot_->lines[size_t(row)].id))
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
        for (const QModelIndex& index : before) {
            const int row = position.value(id_at(index.row()), -1);
            after << (row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        rows_ = std::move(order);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // 5. The cells themselves; the view repaints only what it shows.
    if (content_changed && !rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount() - 1));
}

const OverviewRow* OverviewModel::row_at(int row) const
{
    if (!snapshot_ || row < 0 || row >= int(rows_.size()))
        return nullptr;
    return &snapshot_->rows[size_t(rows_[size_t(row)])];
}

QStringList OverviewModel::export_header() const
{
    QStringList header = {QStringLiteral("名称"),     QStringLiteral("地址"),     QStringLiteral("状态"),
                          QStringLiteral("失败原因"), QStringLiteral("最近检查"), QStringLiteral("最近变化")};
    return header + field_names_;
}

std::vector<QStringList> OverviewModel::export_rows() const
{
    std::vector<QStringList> rows;
    rows.reserve(rows_.size());
    for (const int index : rows_) {
        const OverviewRow& row = snapshot_->rows[size_t(index)];
        QStringList cells = {member_text(row.target, target_key::LABEL),
                             member_text(row.target, target_key::LOCATOR),
                             overview_state_text(row),
                             row.error,
                             row.last_checked,
                             row.last_change};
        for (const OverviewValue& value : row.values) {
            switch (value.state) {
            case OverviewValue::State::present:
                cells << value.text;
                break;
            case OverviewValue::State::missing:
                cells << QStringLiteral("缺失");
                break;
            case OverviewValue::State::failed:
                cells << QStringLiteral("提取失败：") + value.text;
                break;
            case OverviewValue::State::unread:
                cells << QString();
                break;
            }
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace lumivale
