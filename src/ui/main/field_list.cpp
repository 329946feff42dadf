#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/display.h"
#include "app/json.h"
#include "extract/task_config.h"
#include "ui/dialogs/field_dialog.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/field_names.h"
#include "ui/main/main_window.h"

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

void MainWindow::build_parameters()
{
    const Card parameters = card(QStringLiteral("参数及控制"), QStyle::SP_FileDialogDetailedView);

    w_.field_count = new QLabel;
    w_.field_count->setObjectName(QStringLiteral("muted"));
    parameters.heading->addWidget(w_.field_count);
    w_.add_button = make_button(
        QStringLiteral("识别/添加字段"), [this] { add_field(); }, QStringLiteral("用网页候选或手动规则添加监测字段"),
        QStringLiteral("primary"), QStringLiteral("识别商品价格，再设低于 99"),
        QStringLiteral("同一组字段会应用于全部目标"));
    w_.edit_button = make_button(
        QStringLiteral("编辑"), [this] { edit_field(); }, QStringLiteral("修改选中字段的取值和通知条件"), SECONDARY,
        QStringLiteral("修改价格阈值"), QStringLiteral("取值或条件变更会为此字段重新建立基准"));
    w_.copy_button = make_button(
        QStringLiteral("复制"), [this] { copy_field(); }, QStringLiteral("复制当前字段后继续调整"), SECONDARY,
        QStringLiteral("复制价格字段改成库存"), QStringLiteral("复制后使用独立的比较基准"));
    w_.remove_button = make_button(
        QStringLiteral("删除"), [this] { remove_field(); }, QStringLiteral("移除选中的监测字段"), SECONDARY,
        QStringLiteral("删除不需要的整页正文"), QStringLiteral("历史事件不会删除"));
    for (QPushButton* button : {w_.add_button, w_.edit_button, w_.copy_button, w_.remove_button})
        parameters.heading->addWidget(button);

    QTableWidget* table =
        tip(new QTableWidget(0, 5), QStringLiteral("查看全部字段；勾选启用，双击编辑"),
            QStringLiteral("同时启用价格与库存"), QStringLiteral("大量字段只在表格内部滚动；主窗口不需要整页滚动"));
    w_.field_table = table;
    table->setAccessibleName(QStringLiteral("监测字段"));
    table->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("字段名称"),
                                      QStringLiteral("取值方式与定位"), QStringLiteral("通知条件"),
                                      QStringLiteral("比较值")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, 48);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The header's own minimum follows the font and would overrule the tight row height.
    table->verticalHeader()->setMinimumSectionSize(std::min(metrics_.row_height, 20));
    table->verticalHeader()->setDefaultSectionSize(metrics_.row_height);
    table->setMinimumHeight(metrics_.table_minimum);
    // A long list scrolls inside the table instead of growing the window.
    table->setMaximumHeight(240);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { edit_field(); });
    connect(table, &QTableWidget::itemChanged, this, &MainWindow::field_toggled);
    parameters.layout->addWidget(table, 1);

    auto* options_row = new QHBoxLayout;
    options_row->setSpacing(10);
    const OptionRange& interval = option_range(option_key::INTERVAL);
    w_.interval = make_spin(interval.minimum, interval.maximum, int(DEFAULT_OPTIONS()[option_key::INTERVAL].as_int64()),
                            QStringLiteral(" 秒"), QStringLiteral("一轮完成后等待多久再检查"), QStringLiteral("60 秒"),
                            QStringLiteral("按轮次串行执行，不会让尚未完成的轮次重叠"));
    w_.interval->setMaximumWidth(130);
    w_.once = make_check(QStringLiteral("只运行一轮"), false, QStringLiteral("本轮完成后自动停止"),
                         QStringLiteral("先运行一轮检查配置"), QStringLiteral("首次一般只建立基准，下一次才开始比较"));
    w_.desktop = make_check(QStringLiteral("桌面通知"), true, QStringLiteral("触发条件时显示系统通知"),
                            QStringLiteral("价格降到阈值时弹出提醒"),
                            QStringLiteral("受系统通知设置影响；不支持时使用软件内提示"));
    w_.sound = make_check(QStringLiteral("声音提示"), true, QStringLiteral("触发通知时播放系统提示音"),
                          QStringLiteral("补货时发出声音"), QStringLiteral("大量通知合并播放；需开启系统音量"));
    w_.test_notice_button = make_button(
        QStringLiteral("测试通知"), [this] { test_notice(); }, QStringLiteral("验证桌面和声音提示是否正常"), SECONDARY,
        QStringLiteral("勾选声音后点击"), QStringLiteral("仅测试当前通知开关，不生成历史变化记录"));
    options_row->addWidget(caption_for(QStringLiteral("检查间隔"), w_.interval));
    options_row->addWidget(w_.interval);
    options_row->addWidget(w_.once);
    options_row->addStretch(1);
    options_row->addWidget(w_.desktop);
    options_row->addWidget(w_.sound);
    options_row->addWidget(w_.test_notice_button);
    parameters.layout->addLayout(options_row);

    auto* task_row = new QHBoxLayout;
    task_row->setSpacing(10);
    w_.advanced_button = make_button(
        QStringLiteral("高级设置"), [this] { advanced_settings(); }, QStringLiteral("设置并发、重试、代理、通知冷却等"),
        SECONDARY, QStringLiteral("连续失败 3 次后提醒"), QStringLiteral("运行前修改，停止后可再次调整"));
    w_.save_button = make_button(
        QStringLiteral("保存配置"), [this] { save_config(); }, QStringLiteral("保存来源、字段和参数，供下次直接载入"),
        SECONDARY, QStringLiteral("保存商品价格方案"), QStringLiteral("不保存额外请求头和带密码的代理地址"));
    w_.load_button = make_button(
        QStringLiteral("载入配置"), [this] { load_config(); }, QStringLiteral("载入之前保存的完整监测方案"), SECONDARY,
        QStringLiteral("切换到库存监测方案"), QStringLiteral("停止当前任务后才能切换"));
    w_.start_button = make_button(
        QStringLiteral("开始"), [this] { start_monitor(); }, QStringLiteral("立即开始检查并按间隔继续运行"),
        QStringLiteral("primary"), QStringLiteral("字段测试成功后开始"),
        QStringLiteral("首次创建基准，默认不发变化通知"));
    w_.start_button->setMinimumWidth(100);
    w_.stop_button = make_button(
        QStringLiteral("停止"), [this] { stop_monitor(); }, QStringLiteral("取消排队任务并安全保存已取得的记录"),
        QStringLiteral("danger"), QStringLiteral("需要修改参数时先停止"),
        QStringLiteral("正在连接的请求会短暂收尾，不会强制破坏记录"));
    w_.stop_button->setMinimumWidth(90);
    task_row->addStretch(1);
    for (QPushButton* button : {w_.advanced_button, w_.save_button, w_.load_button, w_.start_button, w_.stop_button})
        task_row->addWidget(button);
    task_row->addStretch(1);
    parameters.layout->addLayout(task_row);

    root_->addWidget(parameters.widget, 2);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{w_.add_button, w_.edit_button, w_.copy_button, w_.remove_button, table,
                                         w_.interval, w_.once, w_.advanced_button, w_.save_button, w_.load_button})
        locked_widgets_.push_back(widget);
}

void MainWindow::render_fields(int select)
{
    table_loading_ = true;
    QTableWidget* table = w_.field_table;
    const int count = int(fields_.size());
    table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const FieldRule& field = fields_[size_t(row)];
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(field.enabled ? Qt::Checked : Qt::Unchecked);
        check->setToolTip(QStringLiteral("勾选后监测这个字段；取消仅停用，不删除历史。"));
        table->setItem(row, 0, check);
        table->setItem(row, 1, text_item(field.name));
        QString locator = label_of(MODES(), field.mode);
        if (!field.expression.isEmpty())
            locator += QStringLiteral(" · ") + field.expression;
        table->setItem(row, 2, text_item(locator));
        table->setItem(row, 3, text_item(label_of(CONDITIONS(), field.condition)));
        table->setItem(row, 4, text_item(field.operand.isEmpty() ? QStringLiteral("—") : field.operand));
    }
    if (count > 0)
        table->setCurrentCell(std::clamp(select < 0 ? 0 : select, 0, count - 1), 0);
    update_field_count();
    table_loading_ = false;
}

void MainWindow::update_field_count()
{
    int enabled = 0;
    for (const FieldRule& field : fields_)
        enabled += field.enabled ? 1 : 0;
    w_.field_count->setText(QStringLiteral("%1/%2 个启用").arg(enabled).arg(fields_.size()));
}

void MainWindow::field_toggled(QTableWidgetItem* item)
{
    if (table_loading_ || !item || item->column() != 0 || item->row() < 0 || item->row() >= int(fields_.size()))
        return;
    fields_[size_t(item->row())].enabled = item->checkState() == Qt::Checked;
    update_field_count();
}

void MainWindow::field_dialog(std::optional<int> index)
{
    if (running())
        return;
    if (index && (*index < 0 || *index >= int(fields_.size())))
        return;
    // The list never grows past what a task may hold.
    if (!index && fields_.size() >= FIELD_LIMIT)
        return;
    FieldDialog dialog(w_.source->text(), current_options(), index ? &fields_[size_t(*index)] : nullptr, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    FieldRule rule = dialog.result_rule();
    QStringList others;
    for (int i = 0; i < int(fields_.size()); ++i) {
        if (!index || i != *index)
            others.append(fields_[size_t(i)].name);
    }
    rule.name = stored_field_name(rule.name, others);
    int row = 0;
    if (index) {
        fields_[size_t(*index)] = rule;
        row = *index;
    } else {
        fields_.push_back(rule);
        row = int(fields_.size()) - 1;
    }
    render_fields(row);
}

void MainWindow::add_field()
{
    if (fields_.size() >= FIELD_LIMIT) {
        show_message(this, BoxKind::information, QStringLiteral("字段数量"),
                     QStringLiteral("最多支持 %1 个字段，请移除不使用的字段后再添加。").arg(FIELD_LIMIT));
        return;
    }
    field_dialog(std::nullopt);
}

void MainWindow::edit_field()
{
    const int row = w_.field_table->currentRow();
    if (row >= 0 && row < int(fields_.size()))
        field_dialog(row);
}

void MainWindow::copy_field()
{
    const int row = w_.field_table->currentRow();
    if (running() || row < 0 || row >= int(fields_.size()) || fields_.size() >= FIELD_LIMIT)
        return;
    FieldRule copy = fields_[size_t(row)];
    copy.id = fresh_rule_id();
    QStringList names;
    for (const FieldRule& field : fields_)
        names.append(field.name);
    copy.name = copy_field_name(copy.name, names);
    fields_.push_back(copy);
    render_fields(int(fields_.size()) - 1);
}

void MainWindow::remove_field()
{
    const int row = w_.field_table->currentRow();
    if (running() || row < 0 || row >= int(fields_.size()))
        return;
    fields_.erase(fields_.begin() + row);
    render_fields(row);
}

} // namespace lumivale
