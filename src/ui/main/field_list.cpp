#include "ui/main/field_list.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/display.h"
#include "extract/task_config.h"
#include "ui/dialogs/field_dialog.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/card.h"
#include "ui/main/field_names.h"
#include "ui/main/window_metrics.h"

namespace lumivale {

namespace {

const QString SECONDARY = QStringLiteral("secondary");

QString label_of(const std::vector<VocabularyEntry>& table, const QString& key)
{
    for (const VocabularyEntry& entry : table) {
        if (entry.key == key)
            return entry.label;
    }
    return key;
}

QTableWidgetItem* text_item(const QString& text)
{
    auto* item = new QTableWidgetItem(one_line(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(item->text() + QStringLiteral("\n双击编辑这个字段。"));
    return item;
}

} // namespace

FieldList::FieldList(TaskModel& task, const Card& card, const WindowMetrics& metrics, QWidget* window)
    : QObject(window), task_(task), window_(window)
{
    count_ = muted_label(QString());
    card.heading->addWidget(count_);
    add_button_ = make_button(
        QStringLiteral("识别/添加字段"), [this] { add_field(); }, QStringLiteral("用网页候选或手动规则添加监测字段"),
        QStringLiteral("primary"), QStringLiteral("识别商品价格，再设低于 99"),
        QStringLiteral("同一组字段会应用于全部目标"));
    edit_button_ = make_button(
        QStringLiteral("编辑"), [this] { edit_field(); }, QStringLiteral("修改选中字段的取值和通知条件"), SECONDARY,
        QStringLiteral("修改价格阈值"), QStringLiteral("取值或条件变更会为此字段重新建立基准"));
    copy_button_ = make_button(
        QStringLiteral("复制"), [this] { copy_field(); }, QStringLiteral("复制当前字段后继续调整"), SECONDARY,
        QStringLiteral("复制价格字段改成库存"), QStringLiteral("复制后使用独立的比较基准"));
    remove_button_ = make_button(
        QStringLiteral("删除"), [this] { remove_field(); }, QStringLiteral("移除选中的监测字段"), SECONDARY,
        QStringLiteral("删除不需要的整页正文"), QStringLiteral("历史事件不会删除"));
    add_button_->setObjectName(QStringLiteral("add_button"));
    edit_button_->setObjectName(QStringLiteral("edit_button"));
    copy_button_->setObjectName(QStringLiteral("copy_button"));
    remove_button_->setObjectName(QStringLiteral("remove_button"));
    for (QPushButton* button : {add_button_, edit_button_, copy_button_, remove_button_})
        card.heading->addWidget(button);

    table_ =
        tip(new QTableWidget(0, 5), QStringLiteral("查看全部字段；勾选启用，双击编辑"),
            QStringLiteral("同时启用价格与库存"), QStringLiteral("大量字段只在表格内部滚动；主窗口不需要整页滚动"));
    table_->setObjectName(QStringLiteral("field_table"));
    table_->setAccessibleName(QStringLiteral("监测字段"));
    table_->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("字段名称"),
                                       QStringLiteral("取值方式与定位"), QStringLiteral("通知条件"),
                                       QStringLiteral("比较值")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    hide_cell_focus(table_);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 48);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The header's own minimum follows the font and would overrule the tight row height.
    table_->verticalHeader()->setMinimumSectionSize(std::min(metrics.row_height, 20));
    table_->verticalHeader()->setDefaultSectionSize(metrics.row_height);
    table_->setMinimumHeight(metrics.table_minimum);
    // A long list scrolls inside the table instead of growing the window.
    table_->setMaximumHeight(240);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { edit_field(); });
    connect(table_, &QTableWidget::itemChanged, this, &FieldList::field_toggled);
    card.layout->addWidget(table_, 1);

    const auto show_locked = [this](bool locked) {
        for (QWidget* widget : locked_widgets())
            widget->setEnabled(!locked);
    };
    connect(&task_, &TaskModel::changed, this, &FieldList::show_task);
    connect(&task_, &TaskModel::locked_changed, this, show_locked);
    show_locked(task_.locked());
    render_fields();
}

void FieldList::show_task(TaskParts parts)
{
    if (!parts.testFlag(TaskPart::Fields))
        return;
    // A tick is already in the table: refilling would only lose the row under the pointer.
    if (toggling_) {
        update_field_count();
        return;
    }
    const int select = select_;
    select_ = -1;
    render_fields(select);
}

void FieldList::store(std::vector<FieldRule> fields, int select)
{
    select_ = select;
    task_.set_fields(std::move(fields));
}

void FieldList::render_fields(int select)
{
    table_loading_ = true;
    const std::vector<FieldRule>& fields = task_.fields();
    const int count = int(fields.size());
    table_->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const FieldRule& field = fields[size_t(row)];
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(field.enabled ? Qt::Checked : Qt::Unchecked);
        check->setToolTip(QStringLiteral("勾选后监测这个字段；取消仅停用，不删除历史。"));
        table_->setItem(row, 0, check);
        table_->setItem(row, 1, text_item(field.name));
        QString locator = label_of(MODES(), field.mode);
        if (!field.expression.isEmpty())
            locator += QStringLiteral(" · ") + field.expression;
        table_->setItem(row, 2, text_item(locator));
        table_->setItem(row, 3, text_item(label_of(CONDITIONS(), field.condition)));
        table_->setItem(row, 4, text_item(field.operand.isEmpty() ? QStringLiteral("—") : field.operand));
    }
    if (count > 0)
        table_->setCurrentCell(std::clamp(select < 0 ? 0 : select, 0, count - 1), 0);
    update_field_count();
    table_loading_ = false;
}

void FieldList::update_field_count()
{
    int enabled = 0;
    for (const FieldRule& field : task_.fields())
        enabled += field.enabled ? 1 : 0;
    count_->setText(QStringLiteral("%1/%2 个启用").arg(enabled).arg(task_.fields().size()));
}

void FieldList::field_toggled(QTableWidgetItem* item)
{
    if (table_loading_ || !item || item->column() != 0 || item->row() < 0 || item->row() >= int(task_.fields().size()))
        return;
    toggling_ = true;
    task_.set_field_enabled(size_t(item->row()), item->checkState() == Qt::Checked);
    toggling_ = false;
}

void FieldList::field_dialog(std::optional<int> index)
{
    const std::vector<FieldRule>& fields = task_.fields();
    if (task_.locked())
        return;
    if (index && (*index < 0 || *index >= int(fields.size())))
        return;
    // The list never grows past what a task may hold.
    if (!index && fields.size() >= FIELD_LIMIT)
        return;
    // The dialog edits a copy: the task is only written once the dialog is accepted.
    const std::optional<FieldRule> current = index ? std::optional<FieldRule>(fields[size_t(*index)]) : std::nullopt;
    FieldDialog dialog(task_.sources_text(), task_.current_options(), current ? &*current : nullptr, window_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.browser_auto_requested()) {
        Json options = task_.current_options();
        options.insert(option_key::BROWSER, BROWSER_AUTO);
        task_.set_options(options);
    }
    std::vector<FieldRule> stored = task_.fields();
    FieldRule rule = dialog.result_rule();
    QStringList others;
    for (int i = 0; i < int(stored.size()); ++i) {
        if (!index || i != *index)
            others.append(stored[size_t(i)].name);
    }
    rule.name = stored_field_name(rule.name, others);
    int row = 0;
    if (index) {
        stored[size_t(*index)] = rule;
        row = *index;
    } else {
        stored.push_back(rule);
        row = int(stored.size()) - 1;
    }
    store(std::move(stored), row);
}

void FieldList::add_field()
{
    if (task_.fields().size() >= FIELD_LIMIT) {
        show_message(window_, BoxKind::information, QStringLiteral("字段数量"),
                     QStringLiteral("最多支持 %1 个字段，请移除不使用的字段后再添加。").arg(FIELD_LIMIT));
        return;
    }
    field_dialog(std::nullopt);
}

void FieldList::edit_field()
{
    const int row = table_->currentRow();
    if (row >= 0 && row < int(task_.fields().size()))
        field_dialog(row);
}

void FieldList::copy_field()
{
    std::vector<FieldRule> fields = task_.fields();
    const int row = table_->currentRow();
    if (task_.locked() || row < 0 || row >= int(fields.size()) || fields.size() >= FIELD_LIMIT)
        return;
    FieldRule copy = fields[size_t(row)];
    copy.id = fresh_rule_id();
    QStringList names;
    for (const FieldRule& field : fields)
        names.append(field.name);
    copy.name = copy_field_name(copy.name, names);
    fields.push_back(copy);
    const int last = int(fields.size()) - 1;
    store(std::move(fields), last);
}

void FieldList::remove_field()
{
    std::vector<FieldRule> fields = task_.fields();
    const int row = table_->currentRow();
    if (task_.locked() || row < 0 || row >= int(fields.size()))
        return;
    fields.erase(fields.begin() + row);
    store(std::move(fields), row);
}

std::vector<QWidget*> FieldList::locked_widgets() const
{
    return {add_button_, edit_button_, copy_button_, remove_button_, table_};
}

} // namespace lumivale
