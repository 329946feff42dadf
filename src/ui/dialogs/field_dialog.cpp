#include "ui/dialogs/field_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/error.h"
#include "app/display.h"
#include "app/text.h"
#include "extract/case_fold.h"
#include "extract/conditions.h"
#include "extract/document.h"
#include "app/addresses.h"
#include "app/inputs.h"
#include "extract/number.h"
#include "extract/task_config.h"
#include "targets/browser.h"
#include "targets/target_record.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/preview_worker.h"
#include "ui/dialogs/prompts.h"

namespace lumivale {
namespace {

const QString NEW_FIELD_NAME = QStringLiteral("新字段");
constexpr int SOURCE_MAX_LENGTH = 8 * 1024 * 1024;

QString mode_hint(ExtractionMode mode)
{
    switch (mode) {
    case ExtractionMode::Keyword:
        return QStringLiteral("提取正文中包含关键词的整行。例如填“库存”。如文字和值分在两行，改用前后文字或识别字段。");
    case ExtractionMode::Between:
        return QStringLiteral("填写开始与结束文字。例如开始“价格：”、结束“元”，提取中间数字。可跨行匹配。");
    case ExtractionMode::Css:
        return QStringLiteral(
            "例如 #price、.stock、table tr td:nth-child(2)。多项结果按顺序合并。可在第一页直接选字段。");
    case ExtractionMode::Json:
        return QStringLiteral(
            "例如 data.price、items[0].name、items[*].price 或 /data/price。特殊键名可写 $[\"键.名\"]。");
    case ExtractionMode::Title:
        return QStringLiteral("监测网页的 title 标题；如果是 JSON 接口，请改用 JSON 字段路径。");
    case ExtractionMode::Text:
        return QStringLiteral("监测服务器返回的整页正文，忽略脚本和样式；适合公告。时间、广告可能导致频繁变化。");
    case ExtractionMode::Regex:
        return QStringLiteral("在正文中匹配；有捕获组时取第一个组。例如 价格\\s*[:：]\\s*([\\d.]+)。匹配超时会报错。");
    }
    return {};
}

bool needs_operand(const QString& condition)
{
    const ConditionEntry* entry = find_condition(condition);
    return entry && entry->needs_operand;
}

// What a test found, and, for a condition that reads a number or a state, what it makes of the value
// now: a rule that already holds notifies only once it has stopped holding and holds again.
QString test_status(const FieldRule& rule, const QString& value)
{
    QString text = QStringLiteral("取值成功，共 %1 个字符。").arg(code_point_length(value));
    try {
        QStringList found;
        if (condition_reads_number(rule))
            found << QStringLiteral("读到数值 ") + parse_number(value).to_text();
        // One entry is a line: a locator that joins a whole list into one line would never see a new one.
        if (find_condition(rule.condition) && find_condition(rule.condition)->kind == ConditionKind::Added)
            found << QStringLiteral("读到 %1 条，之后出现不在其中的新条目才通知")
                         .arg(added_lines(rule, std::nullopt, value).size());
        const std::optional<bool> holds = condition_holds(rule, value);
        if (holds)
            found << (*holds ? QStringLiteral("条件当前满足：已满足时不会提醒，只有从不满足变为满足时才通知")
                             : QStringLiteral("条件当前不满足"));
        if (!found.isEmpty())
            text += found.join(QStringLiteral("，")) + QStringLiteral("。");
    } catch (const Error& failure) {
        text += QStringLiteral("通知条件无法计算：") + failure.message() + QStringLiteral("。");
    }
    return text + QStringLiteral("首次监测默认只建立基准。");
}

ComboItems vocabulary_items(const std::vector<VocabularyEntry>& entries)
{
    ComboItems items;
    for (const VocabularyEntry& entry : entries)
        items.emplace_back(entry.label, entry.key);
    return items;
}

} // namespace

FieldDialog::FieldDialog(const QString& sources, const Json& options, const FieldRule* rule, QWidget* parent)
    : WorkerDialog(parent), options_(options)
{
    if (rule) {
        start_rule_ = *rule;
    } else {
        start_rule_.name = NEW_FIELD_NAME;
        start_rule_.mode = mode_entry(ExtractionMode::Keyword).key;
    }
    setWindowTitle(QStringLiteral("字段向导 · 识别、预览与通知条件"));

    auto* root = new QVBoxLayout(this);
    root->setSpacing(8);

    auto* source_row = new QHBoxLayout;
    source_edit_ = make_edit(QStringLiteral("输入示例网址 / 本地网页 / 清单文件"),
                             QStringLiteral("加载一个示例，选择要监测的字段"),
                             QStringLiteral("https://shop.example.com/item/1 或 D:\\网址.txt"),
                             QStringLiteral("清单取第一个有效目标；修改后需要重新加载"));
    source_edit_->setMaxLength(SOURCE_MAX_LENGTH);
    source_edit_->setAccessibleName(QStringLiteral("示例来源"));
    source_edit_->setText(sources);
    load_button_ = make_button(
        QStringLiteral("加载并识别"), [this] { load_source(); },
        QStringLiteral("获取网页并列出可以选择的文字或 JSON 字段"), QStringLiteral("primary"),
        QStringLiteral("加载商品页面后选择价格"), QStringLiteral("只读取服务器返回内容，不运行网页 JavaScript"));
    browser_button_ = make_button(
        QStringLiteral("用浏览器加载"), [this] { load_in_browser(); },
        QStringLiteral("用浏览器打开示例网页，等它的脚本显示内容后再识别字段"), QStringLiteral("primary"),
        QStringLiteral("价格在打开后才显示的商品页"), QStringLiteral("需要已安装 Edge 或 Chrome；比普通加载慢一些"));
    // Offered when a plain load looks built by scripts.
    browser_button_->setVisible(false);
    login_button_ = make_button(
        QStringLiteral("登录网站…"), [this] { open_login(); }, QStringLiteral("打开可见的浏览器窗口，登录示例网站"),
        QStringLiteral("secondary"), QStringLiteral("登录后关闭窗口，再用浏览器加载"),
        QStringLiteral("登录状态保存在程序自己的浏览器资料中；窗口打开期间不能开始监测"));
    source_row->addWidget(source_edit_, 1);
    source_row->addWidget(load_button_);
    source_row->addWidget(browser_button_);
    source_row->addWidget(login_button_);
    root->addLayout(source_row);

    tabs_ = tip(new QTabWidget, QStringLiteral("先选择网页字段，再设置通知条件"),
                QStringLiteral("① 识别价格，② 设置低于 99"), QStringLiteral("也可直接在第二页手动设置"));
    tabs_->addTab(build_candidates_page(), QStringLiteral("① 识别网页字段"));
    tabs_->addTab(build_rule_page(), QStringLiteral("② 设置字段与通知"));
    root->addWidget(tabs_, 1);

    auto* preview_row = new QHBoxLayout;
    preview_edit_ =
        make_edit(QStringLiteral("点击测试取值，确认实际监测的内容"), QStringLiteral("显示当前字段的真实取值"),
                  QStringLiteral("¥99.00"), QStringLiteral("字段缺失与空字符串会明确区分；完整内容可从预览弹窗查看"));
    preview_edit_->setReadOnly(true);
    preview_edit_->setClearButtonEnabled(false);
    preview_edit_->setAccessibleName(QStringLiteral("实际取值"));
    test_button_ = make_button(
        QStringLiteral("测试取值"), [this] { test_value(); }, QStringLiteral("按当前规则读取字段并展示结果"),
        QStringLiteral("secondary"), QStringLiteral("填写 .price 后点击"),
        QStringLiteral("已加载的示例会直接复用；刷新网页请点击加载并识别"));
    preview_row->addWidget(preview_edit_, 1);
    preview_row->addWidget(test_button_);
    root->addLayout(preview_row);

    auto* status_row = new QHBoxLayout;
    status_label_ = new QLabel(QStringLiteral("建议先加载示例，再选择字段；每个字段可设置独立通知条件。"));
    status_label_->setObjectName(QStringLiteral("hint"));
    status_label_->setWordWrap(true);
    // Shown only when a test offers a better selector (one copied from a browser, with tbody).
    suggestion_button_ = make_button(
        QStringLiteral("改用建议的选择器"), [this] { use_suggestion(); },
        QStringLiteral("把定位内容换成去掉 tbody 的选择器"), QStringLiteral("secondary"),
        QStringLiteral("table > tbody > tr 改为 table > tr"), QStringLiteral("换用后请再点击测试取值核对结果"));
    suggestion_button_->hide();
    status_row->addWidget(status_label_, 1);
    status_row->addWidget(suggestion_button_, 0, Qt::AlignTop);
    root->addLayout(status_row);

    root->addWidget(dialog_buttons(this, QStringLiteral("保存字段")));

    connect(mode_combo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { update_mode(); });
    connect(condition_combo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { update_condition(); });
    // An offer belongs to the locator it was made for.
    connect(expression_edit_, &QLineEdit::textChanged, this, [this] { offer_shorter_locator(); });
    // Only the user's edits (typing, pasting, the clear button) drop the sample.
    connect(source_edit_, &QLineEdit::textEdited, this, [this] { invalidate_document(); });
    connect(search_edit_, &QLineEdit::textChanged, this, [this] { filter_candidates(); });
    // Enter in the source line loads it and in the search line does nothing; elsewhere it saves.
    source_edit_->installEventFilter(this);
    search_edit_->installEventFilter(this);

    fill_inputs(start_rule_);
    // Selecting the first item fires no change signal, so both run once by hand.
    update_mode();
    update_condition();
    tabs_->setCurrentIndex(start_rule_.name == NEW_FIELD_NAME ? 0 : 1);
    fit_dialog(this, 880, 650);
}

FieldDialog::~FieldDialog()
{
    if (worker_) {
        worker_->stop();
        worker_->wait();
    }
}

QWidget* FieldDialog::build_candidates_page()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);

    search_edit_ =
        make_edit(QStringLiteral("搜索候选内容，例如：价格、库存、99"), QStringLiteral("筛选已识别的候选字段"),
                  QStringLiteral("输入库存"), QStringLiteral("最多展示 400 个候选；可手动设置其他字段"));
    search_edit_->setAccessibleName(QStringLiteral("搜索候选"));
    layout->addWidget(search_edit_);

    candidate_table_ =
        tip(new QTableWidget(0, 3), QStringLiteral("双击一行将该内容设为监测字段"),
            QStringLiteral("双击 ¥99.00 所在行"), QStringLiteral("自动生成的定位规则应先测试，再用于相同结构的网页"));
    candidate_table_->setAccessibleName(QStringLiteral("候选字段"));
    candidate_table_->setHorizontalHeaderLabels(
        {QStringLiteral("字段名称"), QStringLiteral("当前内容"), QStringLiteral("定位规则")});
    candidate_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    hide_cell_focus(candidate_table_);
    // A positional locator's last steps are what picks the element.
    elide_in_the_middle(candidate_table_, 2);
    candidate_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    candidate_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    candidate_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    candidate_table_->verticalHeader()->hide();
    candidate_table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    candidate_table_->setAlternatingRowColors(true);
    candidate_table_->setWordWrap(false);
    candidate_table_->setMinimumHeight(85);
    connect(candidate_table_, &QTableWidget::cellDoubleClicked, this, [this] { use_candidate(); });
    layout->addWidget(candidate_table_, 3);

    auto* choose_row = new QHBoxLayout;
    choose_row->addWidget(new QLabel(QStringLiteral("双击候选，或选中后点击右侧按钮")));
    choose_row->addStretch(1);
    choose_row->addWidget(make_button(
        QStringLiteral("使用选中字段"), [this] { use_candidate(); }, QStringLiteral("把当前候选填入字段设置"),
        QStringLiteral("secondary"), QStringLiteral("选中库存行后点击"), QStringLiteral("之后可修改名称和通知条件")));
    layout->addLayout(choose_row);

    sample_text_ = tip(new QTextEdit, QStringLiteral("查看服务器返回的正文，辅助填写定位文字"),
                       QStringLiteral("复制价格前后的文字"),
                       QStringLiteral("预览最多显示 2 万字；JavaScript 动态内容请使用对应 JSON 接口"));
    sample_text_->setAccessibleName(QStringLiteral("网页正文"));
    sample_text_->setReadOnly(true);
    sample_text_->setAcceptRichText(false);
    sample_text_->setPlaceholderText(QStringLiteral("加载后显示网页正文，可复制其中的文字设置关键词或前后文字。"));
    sample_text_->setMinimumHeight(45);
    sample_text_->setMaximumHeight(100);
    layout->addWidget(sample_text_, 1);
    return page;
}

QWidget* FieldDialog::build_rule_page()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(10);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const bool short_screen = screen && screen->availableGeometry().height() < 620;
    grid->setVerticalSpacing(short_screen ? 5 : 9);

    name_edit_ = make_edit(QStringLiteral("例如：商品价格"), QStringLiteral("给字段起一个便于识别的名字"),
                           QStringLiteral("商品价格、库存数量"), QStringLiteral("同一个任务中名称不要重复"));
    mode_combo_ =
        make_combo(vocabulary_items(MODES()), QStringLiteral("选择如何从网页中找到字段"),
                   QStringLiteral("新手可选关键词所在行"), QStringLiteral("CSS 和 JSON 路径可从第一页自动填入"));
    expression_edit_ =
        make_edit(QStringLiteral("关键词、开始文字、CSS 或 JSON 路径"), QStringLiteral("填写取值位置"),
                  QStringLiteral("库存；.price；data.price"), QStringLiteral("不同取值方式的填写方法见下方提示"));
    end_edit_ = make_edit(QStringLiteral("结束文字，例如：元"), QStringLiteral("两段文字之间：遇到这段文字结束取值"),
                          QStringLiteral("开始填价格：，结束填元"), QStringLiteral("起止标记不包含在结果中"));
    attribute_edit_ =
        make_edit(QStringLiteral("留空取可见文字；可填 content / href"), QStringLiteral("CSS 模式下读取指定 HTML 属性"),
                  QStringLiteral("图片链接填 src；价格元信息填 content"), QStringLiteral("留空时提取元素内文字"));
    condition_combo_ = make_combo(vocabulary_items(CONDITIONS()), QStringLiteral("选择触发通知的条件"),
                                  QStringLiteral("价格低于 99、内容包含有货；公告列表选出现新条目"),
                                  QStringLiteral("所有变化仍会记录；阈值条件只在进入条件时通知"));
    operand_edit_ = make_edit(QStringLiteral("文字或数字；无需填写百分号"), QStringLiteral("通知条件的比较值"),
                              QStringLiteral("有货、99、5（表示 5%）"),
                              QStringLiteral("数值字段必须只含一个数字；千位分隔逗号受支持"));
    normalize_check_ =
        make_check(QStringLiteral("忽略多余空白"), true, QStringLiteral("合并文字中的连续空白，减少无意义变化"),
                   QStringLiteral("多个空格合并为一个"), QStringLiteral("多项匹配仍按网页顺序保留"));
    ignore_case_check_ =
        make_check(QStringLiteral("忽略英文大小写"), false, QStringLiteral("比较及文字定位不区分英文大小写"),
                   QStringLiteral("Stock 与 stock 视为相同"), QStringLiteral("不会改变 CSS / JSON 路径的大小写规则"));

    shorter_button_ = make_button(
        QString(), [this] { use_shorter_locator(); }, QStringLiteral("改用在示例中选中相同内容的更短定位"),
        QStringLiteral("secondary"), QStringLiteral("html > body > ul > li > a 改为 #news .t"),
        QStringLiteral("按 id 或 class 定位，网页小改版后更不易失效；换用后请再测试取值"));
    shorter_button_->setAutoDefault(false);
    shorter_button_->hide();
    auto* locator_row = new QWidget;
    auto* locator_layout = new QHBoxLayout(locator_row);
    locator_layout->setContentsMargins(0, 0, 0, 0);
    locator_layout->addWidget(expression_edit_, 1);
    locator_layout->addWidget(shorter_button_);

    end_label_ = caption_for(QStringLiteral("结束文字"), end_edit_);
    attribute_label_ = caption_for(QStringLiteral("HTML 属性"), attribute_edit_);
    const std::pair<QLabel*, QWidget*> rows[] = {
        {caption_for(QStringLiteral("字段名称"), name_edit_), name_edit_},
        {caption_for(QStringLiteral("取值方式"), mode_combo_), mode_combo_},
        {caption_for(QStringLiteral("定位内容"), expression_edit_), locator_row},
        {end_label_, end_edit_},
        {attribute_label_, attribute_edit_},
        {caption_for(QStringLiteral("通知条件"), condition_combo_), condition_combo_},
        {caption_for(QStringLiteral("比较值"), operand_edit_), operand_edit_},
    };
    int row = 0;
    for (const auto& [label, input] : rows) {
        grid->addWidget(label, row, 0);
        grid->addWidget(input, row, 1, 1, 3);
        ++row;
    }
    grid->addWidget(normalize_check_, 7, 1);
    grid->addWidget(ignore_case_check_, 7, 2);

    mode_hint_ = new QLabel;
    mode_hint_->setObjectName(QStringLiteral("muted"));
    mode_hint_->setWordWrap(true);
    grid->addWidget(mode_hint_, 8, 0, 1, 4);

    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(9, 1);
    return page;
}

void FieldDialog::fill_inputs(const FieldRule& rule)
{
    name_edit_->setText(rule.name);
    select_data(mode_combo_, rule.mode);
    expression_edit_->setText(rule.expression);
    end_edit_->setText(rule.end);
    attribute_edit_->setText(rule.attribute);
    select_data(condition_combo_, rule.condition);
    operand_edit_->setText(rule.operand);
    normalize_check_->setChecked(rule.normalize_space);
    ignore_case_check_->setChecked(rule.ignore_case);
}

void FieldDialog::invalidate_document()
{
    document_.reset();
    browser_sample_ = false;
}

void FieldDialog::update_mode()
{
    const ModeEntry* mode = find_mode(mode_combo_->currentData().toString());
    expression_edit_->setEnabled(mode && mode->needs_expression);
    const bool between = mode && mode->needs_end;
    const bool css = mode && mode->takes_attribute;
    for (QWidget* widget : {static_cast<QWidget*>(end_label_), static_cast<QWidget*>(end_edit_)}) {
        widget->setVisible(between);
        widget->setEnabled(between);
    }
    for (QWidget* widget : {static_cast<QWidget*>(attribute_label_), static_cast<QWidget*>(attribute_edit_)}) {
        widget->setVisible(css);
        widget->setEnabled(css);
    }
    // The widest caption ("HTML 属性") comes and goes with its row; the inputs must not move.
    if (auto* grid = qobject_cast<QGridLayout*>(attribute_label_->parentWidget()->layout()))
        keep_column_width(grid, 0);
    mode_hint_->setText(mode ? mode_hint(mode->kind) : QString());
    offer_shorter_locator();
}

void FieldDialog::update_condition()
{
    operand_edit_->setEnabled(needs_operand(condition_combo_->currentData().toString()));
}

FieldRule FieldDialog::rule_from_inputs() const
{
    FieldRule rule;
    rule.name = trim_space(name_edit_->text());
    rule.mode = mode_combo_->currentData().toString();
    rule.expression = trim_space(expression_edit_->text());
    // Spaces around the end marker are part of it.
    rule.end = end_edit_->text();
    rule.attribute = trim_space(attribute_edit_->text());
    rule.condition = condition_combo_->currentData().toString();
    rule.operand = trim_space(operand_edit_->text());
    rule.normalize_space = normalize_check_->isChecked();
    rule.ignore_case = ignore_case_check_->isChecked();
    rule.enabled = start_rule_.enabled;
    rule.id = start_rule_.id;
    return rule;
}

FieldRule FieldDialog::current_rule() const
{
    return compile_rule(rule_from_inputs()).rule();
}

void FieldDialog::filter_candidates()
{
    const QString needle = fold_case(search_edit_->text());
    for (int row = 0; row < candidate_table_->rowCount(); ++row) {
        const bool shown =
            needle.isEmpty() || (row < int(search_keys_.size()) && search_keys_[size_t(row)].contains(needle));
        candidate_table_->setRowHidden(row, !shown);
    }
}

void FieldDialog::use_candidate()
{
    const int row = candidate_table_->currentRow();
    // A row the search hides is not what the user sees selected.
    if (row < 0 || row >= int(candidates_.size()) || candidate_table_->isRowHidden(row)) {
        show_status(QStringLiteral("请先加载网页，并选择一行候选字段。"));
        return;
    }
    const Candidate& candidate = candidates_[size_t(row)];
    name_edit_->setText(candidate.name);
    select_data(mode_combo_, candidate.mode);
    expression_edit_->setText(candidate.expression);
    attribute_edit_->setText(candidate.attribute);
    preview_edit_->setText(display_value(candidate.value, 300));
    tabs_->setCurrentIndex(1);
    show_status(QStringLiteral("字段已填入。请设置通知条件，并点击“测试取值”核对结果。"));
}

void FieldDialog::load_source()
{
    if (previewing_)
        return;
    document_.reset();
    start_preview(std::nullopt);
}

void FieldDialog::load_in_browser()
{
    if (previewing_)
        return;
    document_.reset();
    start_preview(std::nullopt, true);
}

void FieldDialog::open_login()
{
    QString address;
    try {
        for (const QString& input : split_inputs(source_edit_->text())) {
            if (is_url(input)) {
                address = normalize_url(input);
                break;
            }
        }
    } catch (const Error&) {
        // An address that does not read opens the browser at its start page.
    }
    try {
        open_login_window(member_text(options_, option_key::BROWSER_PATH), address);
        show_status(QStringLiteral("已打开浏览器窗口。请在其中登录，完成后关闭窗口，再点击“用浏览器加载”。"));
    } catch (const Error& failure) {
        show_status(QStringLiteral("无法打开浏览器：") + failure.message());
    }
}

void FieldDialog::test_value()
{
    if (previewing_)
        return;
    // Compiled once here, as a run compiles its fields, and handed to the worker as it is.
    std::optional<CompiledRule> rule;
    try {
        rule = compile_rule(rule_from_inputs());
    } catch (const Error& failure) {
        show_status(failure.message());
        return;
    }
    start_preview(rule);
}

void FieldDialog::start_preview(const std::optional<CompiledRule>& rule, bool browser)
{
    if (previewing_)
        return;
    if (is_blank(source_edit_->text()) && !document_) {
        show_status(QStringLiteral("请先填写一个示例网址或文件。"));
        return;
    }
    show_status(browser ? QStringLiteral("正在用浏览器加载并分析，请稍候…")
                        : QStringLiteral("正在读取并分析，请稍候…"));
    set_preview_controls_enabled(false);

    if (worker_) {
        // The last worker has reported finished; its thread ends a moment later.
        worker_->wait();
        delete worker_;
    }
    if (rule)
        tested_rule_ = rule->rule();
    worker_ = new PreviewWorker(source_edit_->text(), options_, rule, rule ? document_ : nullptr, this, browser);
    connect(worker_, &PreviewWorker::result, this, &FieldDialog::preview_ready, Qt::QueuedConnection);
    connect(worker_, &PreviewWorker::failed, this, &FieldDialog::preview_failed, Qt::QueuedConnection);
    connect(worker_, &QThread::finished, this, &FieldDialog::preview_finished, Qt::QueuedConnection);
    previewing_ = true;
    worker_->start();
}

void FieldDialog::preview_ready(const PreviewResult& result)
{
    document_ = result.document;
    // A test on the loaded document keeps where it came from; a fetch decides anew.
    if (result.loaded || !result.target.is_null())
        browser_sample_ = result.in_browser;
    // The offer stands while the sample looks built by scripts and was not loaded in the browser.
    browser_button_->setVisible(result.script_built || (browser_button_->isVisible() && !browser_sample_));
    const QString offer =
        result.script_built ? QStringLiteral("网页内容可能由脚本生成，可点击“用浏览器加载”。") : QString();
    if (result.loaded) {
        candidates_ = result.candidates;
        search_keys_.clear();
        search_keys_.reserve(candidates_.size());
        candidate_table_->setUpdatesEnabled(false);
        candidate_table_->clearContents();
        candidate_table_->setRowCount(int(candidates_.size()));
        for (size_t i = 0; i < candidates_.size(); ++i) {
            const Candidate& candidate = candidates_[i];
            const int row = int(i);
            candidate_table_->setItem(row, 0, text_cell(candidate.name));
            candidate_table_->setItem(row, 1, text_cell(display_value(candidate.value, 250)));
            candidate_table_->setItem(
                row, 2, text_cell(candidate.expression.isEmpty() ? QStringLiteral("网页标题") : candidate.expression));
            search_keys_.push_back(fold_case(candidate.name + candidate.value + candidate.expression));
        }
        candidate_table_->setUpdatesEnabled(true);
        sample_text_->setPlainText(result.sample);
        filter_candidates();
        const QString locator = result.target.is_object()
                                    ? display_locator(result.target[target_key::LOCATOR].as_string(), 110)
                                    : QString();
        show_status((result.in_browser ? QStringLiteral("已用浏览器加载并识别 %1 个候选；示例：%2。双击一行选择。")
                                       : QStringLiteral("已识别 %1 个候选；示例：%2。双击一行选择。"))
                        .arg(QString::number(candidates_.size()), locator) +
                    offer);
        tabs_->setCurrentIndex(0);
        return;
    }

    preview_edit_->setText(display_value(result.value, 500));
    tip(preview_edit_, QStringLiteral("当前实际取值：") + display_value(result.value, 2000),
        QStringLiteral("确认这里是需要监测的价格或状态"),
        QStringLiteral("页面已加载时复用当前示例；需要刷新时重新加载"));
    if (result.hint) {
        QString text = QStringLiteral("未匹配到字段。") + result.hint->message + QStringLiteral("。");
        if (!result.hint->suggestion.isEmpty())
            text += QStringLiteral("可改用：") + result.hint->suggestion;
        show_status(text + offer);
        suggestion_ = result.hint->suggestion;
        suggestion_button_->setVisible(!suggestion_.isEmpty());
    } else if (!result.value)
        show_status(QStringLiteral("未匹配到字段。请检查定位方式或确认网页是否需要 JavaScript。") + offer);
    else
        show_status(test_status(tested_rule_, *result.value));
}

void FieldDialog::offer_shorter_locator()
{
    shorter_locator_.clear();
    const ModeEntry* mode = find_mode(mode_combo_->currentData().toString());
    // The sample belongs to a running preview's thread until it ends.
    if (document_ && !previewing_ && mode && mode->kind == ExtractionMode::Css) {
        const std::optional<QString> shorter = shorter_css_path(document_->soup(), expression_edit_->text());
        if (shorter)
            shorter_locator_ = *shorter;
    }
    shorter_button_->setText(QStringLiteral("改用 ") + display_locator(shorter_locator_, 28));
    shorter_button_->setVisible(!shorter_locator_.isEmpty());
}

void FieldDialog::use_shorter_locator()
{
    if (shorter_locator_.isEmpty())
        return;
    const QString shorter = shorter_locator_;
    expression_edit_->setText(shorter);
    show_status(
        QStringLiteral("已改用更短的定位“%1”，它在示例中选中相同的内容。请点击“测试取值”核对结果。").arg(shorter));
}

void FieldDialog::preview_failed(const QString& message)
{
    show_status(QStringLiteral("预览失败：") + message);
}

void FieldDialog::preview_finished()
{
    previewing_ = false;
    set_preview_controls_enabled(true);
    offer_shorter_locator();
    worker_finished();
}

void FieldDialog::accept()
{
    if (previewing_) {
        show_status(QStringLiteral("请等待当前预览完成，或点击取消停止预览。"));
        return;
    }
    try {
        result_rule_ = current_rule();
    } catch (const Error& failure) {
        show_message(this, BoxKind::warning, QStringLiteral("字段设置"), failure.message());
        return;
    }
    // Found on a rendered page: the run will need the browser too, unless the task already uses it.
    browser_auto_ = false;
    if (browser_sample_ && member_text(options_, option_key::BROWSER) == BROWSER_OFF)
        browser_auto_ = ask_confirm(this, QStringLiteral("字段设置"),
                                    QStringLiteral("这个字段是在浏览器加载的网页中找到的，普通读取可能取不到。\n"
                                                   "是否把任务的“浏览器加载”设为“自动”？（可在高级设置中修改）"));
    QDialog::accept();
}

bool FieldDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == source_edit_)
                load_source();
            return watched == source_edit_ || watched == search_edit_;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FieldDialog::stop_worker()
{
    worker_->stop();
    show_status(QStringLiteral("正在停止预览，请稍候…"));
}

void FieldDialog::set_preview_controls_enabled(bool enabled)
{
    load_button_->setEnabled(enabled);
    test_button_->setEnabled(enabled);
    source_edit_->setEnabled(enabled);
}

void FieldDialog::show_status(const QString& text)
{
    // A suggestion belongs to the test that found it; any later status replaces it.
    suggestion_.clear();
    suggestion_button_->hide();
    status_label_->setText(text);
}

void FieldDialog::use_suggestion()
{
    if (suggestion_.isEmpty())
        return;
    expression_edit_->setText(suggestion_);
    show_status(QStringLiteral("已改用建议的选择器。请点击“测试取值”核对结果。"));
}

} // namespace lumivale
