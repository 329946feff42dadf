#include "ui/dialogs/advanced_dialog.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/error.h"
#include "app/text.h"
#include "extract/channel_config.h"
#include "extract/task_config.h"
#include "notify/channel_secrets.h"
#include "targets/fetch_options.h"
#include "targets/browser.h"
#include "ui/dialogs/browser_check_worker.h"
#include "ui/dialogs/channel_dialog.h"
#include "ui/dialogs/channel_test_worker.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"

namespace lumivale {

namespace {

const QString TITLE = QStringLiteral("高级设置");
// Shown as an example in the proxy field's placeholder and tip; it is never filled in as a value.
const QString LOCAL_PROXY = QStringLiteral("http://127.0.0.1:7890");

// The option as given, or its default when it is missing or of another type.
const Json& option_or_default(const Json& options, const QString& key, Json::Type type)
{
    // The result refers into options or into the defaults, so a caller must not keep it longer
    // than the options it passed. A whole number stored as an integer is accepted where Double is
    // asked for, because is_number covers it; for the other types the match is exact.
    const Json* value = options.find(key);
    if (value && (value->type() == type || (type == Json::Type::Double && value->is_number())))
        return *value;
    return DEFAULT_OPTIONS()[key];
}

// A numeric option rounded to the nearest whole number; the spin box clamps it into its range.
int whole_option(const Json& options, const QString& key)
{
    double value = option_or_default(options, key, Json::Type::Double).as_double();
    // NaN has to be replaced before the clamp: it compares false with both bounds, so std::clamp
    // would hand it on and lround has no defined result for it.
    if (std::isnan(value))
        value = DEFAULT_OPTIONS()[key].as_double();
    // Clamping to a billion either way keeps the rounded value inside an int before the cast. For
    // example 2.5 becomes 3, and 1e12 becomes 1000000000, which the spin box then cuts to its own
    // maximum.
    return static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9)));
}

// A stored number such as 1 is not taken as true: its type is not Bool, so the option's default is
// used.
bool bool_option(const Json& options, const QString& key)
{
    return option_or_default(options, key, Json::Type::Bool).as_bool();
}

QString text_option(const Json& options, const QString& key)
{
    return option_or_default(options, key, Json::Type::String).as_string();
}

// A spin box over the option's validation range, so every value set here passes validation.
QSpinBox* option_spin(const Json& options, const QString& key, const QString& suffix, const QString& purpose,
                      const QString& example, const QString& note)
{
    // The limits come from option_range and the start value from whole_option, so a stored 2.6
    // appears as 3 if the range allows it, and saving writes back the rounded number.
    const OptionRange& range = option_range(key);
    return make_spin(range.minimum, range.maximum, whole_option(options, key), suffix, purpose, example, note);
}

// RFC 3986: a letter followed by letters, digits, "+", "-" or ".".
bool is_scheme(const QString& text)
{
    // isLetter alone also accepts letters outside ASCII, such as "é", so the code point is limited
    // to below 128.
    if (text.isEmpty() || !(text.at(0).isLetter() && text.at(0).unicode() < 128))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '-' ||
               u == '.';
    });
}

// A path as typed: blanks, then double quotes removed from both ends.
QString unquoted_text(const QString& text)
{
    QString path = trim_space(text);
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = trim_space(path.mid(1, path.size() - 2));
    return path;
}

// Either character counts by itself, so "\r\n", a lone "\r" and a lone "\n" are all found.
bool has_line_break(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// The editor's text as a headers object in the order written; empty text is no headers.
Json parse_headers(const QString& editor_text)
{
    const QString text = trim_space(editor_text);
    if (text.isEmpty())
        return Json::object();
    const Json value = parse_json(text);
    // The object test comes first because members() is read only once the value is known to be an
    // object. An empty object passes, as all_of holds for no elements, and means no headers, like
    // empty text.
    const bool strings = value.is_object() && std::all_of(value.members().begin(), value.members().end(),
                                                          [](const Json::Member& m) { return m.second.is_string(); });
    if (!strings)
        throw Error(QStringLiteral("请求头必须是 JSON 对象，键和值都必须是文字"));
    for (const Json::Member& member : value.members()) {
        const QString& name = member.first;
        // Checked name by name: {"X-Token": "a"} passes, while {"X Token": "a"}, {"X:Token": "a"}
        // and an empty name are refused.
        const bool bad_name = name.isEmpty() || std::any_of(name.begin(), name.end(), [](QChar c) {
                                  return is_space(c) || c == QLatin1Char(':');
                              });
        // A line break in a value would start a header line of its own in the request.
        if (bad_name || has_line_break(member.second.as_string()))
            throw Error(QStringLiteral("请求头名称不能包含空格或冒号，值不能包含换行"));
    }
    return value;
}

// Shows `text` in a result line of a page, as a hint, or as a warning when something failed.
void show_outcome(QLabel* line, bool ok, const QString& text)
{
    line->setObjectName(ok ? QStringLiteral("hint") : QStringLiteral("warning"));
    // The style sheet picks the colour by object name, read again only on a new polish.
    line->style()->unpolish(line);
    line->style()->polish(line);
    line->setText(text);
    line->setVisible(true);
}

} // namespace

AdvancedDialog::AdvancedDialog(const Json& options, QWidget* parent)
    : AdvancedDialog(options, Json::array(), nullptr, parent)
{
}

AdvancedDialog::AdvancedDialog(const Json& options, const Json& channels, CredentialStore* store, QWidget* parent)
    : WorkerDialog(parent), options_(options), channels_(channels.is_array() ? channels : Json::array()), store_(store)
{
    setWindowTitle(TITLE);
    auto* root = new QVBoxLayout(this);
    auto* tabs = tip(new QTabWidget, QStringLiteral("分类设置请求、通知和扫描行为"), QStringLiteral("请求页调整超时"),
                     QStringLiteral("修改后点击保存才会生效"));
    tabs->addTab(build_network(), QStringLiteral("网络与读取"));
    tabs->addTab(build_notices(), QStringLiteral("通知与任务"));
    tabs->addTab(build_channels(), QStringLiteral("远程通知"));
    tabs->addTab(build_browser(), QStringLiteral("浏览器加载"));
    root->addWidget(tabs);
    root->addWidget(dialog_buttons(this, QStringLiteral("保存设置")));
    fit_dialog(this, 760, 540);
}

AdvancedDialog::~AdvancedDialog() = default;

QWidget* AdvancedDialog::build_network()
{
    const Json& o = options_;
    workers_ = option_spin(o, option_key::WORKERS, {}, QStringLiteral("同时处理多少个目标"),
                           QStringLiteral("通常设置 4"), QStringLiteral("并发越高，内存和网站访问压力越大"));
    timeout_ = option_spin(
        o, option_key::TIMEOUT, QStringLiteral(" 秒"), QStringLiteral("每次请求允许的总时长"), QStringLiteral("15 秒"),
        QStringLiteral(
            "慢速网站可调大；服务器开始返回数据后，连续 5 秒没有新数据视为中断；停止时连接中的请求需要短暂收尾"));
    retries_ = option_spin(o, option_key::RETRIES, QStringLiteral(" 次"),
                           QStringLiteral("网络错误和临时服务器错误后的重试次数"), QStringLiteral("2 次"),
                           QStringLiteral("404 等永久错误不重试；重试期间仍可停止"));
    max_mb_ =
        option_spin(o, option_key::MAX_MB, QStringLiteral(" MB"), QStringLiteral("单个网页或 JSON 的最大读取体积"),
                    QStringLiteral("8 MB"), QStringLiteral("超过上限会报错，不会截断内容后误报变化"));
    host_gap_ = option_spin(o, option_key::HOST_GAP, QStringLiteral(" 秒"),
                            QStringLiteral("同一网站两次请求开始之间的最小间隔"), QStringLiteral("1 秒"),
                            QStringLiteral("0 表示不额外限速；不同网站可同时处理"));
    ComboItems encodings;
    for (const QString& name : ENCODINGS())
        encodings.emplace_back(name, name);
    encoding_ = make_combo(encodings, QStringLiteral("选择网页文字编码"), QStringLiteral("中文乱码时尝试 gb18030"),
                           QStringLiteral("自动优先使用网页声明编码，再尝试常见编码"));
    select_data(encoding_, text_option(o, option_key::ENCODING));
    user_agent_ = make_edit(QStringLiteral("浏览器标识 User-Agent"), QStringLiteral("设置网页请求的浏览器标识"),
                            QStringLiteral("保持默认即可"), QStringLiteral("网站可能根据浏览器标识返回不同内容"));
    user_agent_->setText(text_option(o, option_key::USER_AGENT));
    // Long identifications read from their start.
    user_agent_->setCursorPosition(0);
    proxy_ =
        make_edit(QStringLiteral("留空使用系统设置；例如 ") + LOCAL_PROXY, QStringLiteral("通过指定 HTTP 代理访问网页"),
                  LOCAL_PROXY, QStringLiteral("留空且关闭系统代理时直接连接；不支持 SOCKS"));
    proxy_->setText(text_option(o, option_key::PROXY));
    proxy_->setCursorPosition(0);
    use_system_proxy_ =
        make_check(QStringLiteral("读取系统代理"), bool_option(o, option_key::USE_SYSTEM_PROXY),
                   QStringLiteral("允许读取系统或环境中的代理配置"), QStringLiteral("已有代理软件时勾选"),
                   QStringLiteral("指定代理优先；连接异常时可关闭后重试"));
    headers_ = tip(new QPlainTextEdit, QStringLiteral("用 JSON 对象填写额外请求头，可用于已登录页面"),
                   QStringLiteral("{\"Cookie\":\"session=...\"}"),
                   QStringLiteral("仅本次运行保留；自动设置和导出配置不保存请求头，过期后需更新"));
    headers_->setMinimumHeight(90);
    headers_->setPlaceholderText(
        QStringLiteral("{\n  \"Referer\": \"https://example.com/\",\n  \"Cookie\": \"session=...\"\n}"));
    const Json* headers = o.find(option_key::HEADERS);
    if (headers && headers->size() > 0) {
        try {
            headers_->setPlainText(json_indented(*headers));
        } catch (const Error&) {
            // A non-finite number has no standard form; show it anyway so that accepting names the fault.
            headers_->setPlainText(json_line(*headers));
        }
    }

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(caption_for(QStringLiteral("并发数量"), workers_), 0, 0);
    grid->addWidget(workers_, 0, 1);
    grid->addWidget(caption_for(QStringLiteral("请求超时"), timeout_), 0, 2);
    grid->addWidget(timeout_, 0, 3);
    grid->addWidget(caption_for(QStringLiteral("失败重试"), retries_), 1, 0);
    grid->addWidget(retries_, 1, 1);
    grid->addWidget(caption_for(QStringLiteral("体积上限"), max_mb_), 1, 2);
    grid->addWidget(max_mb_, 1, 3);
    grid->addWidget(caption_for(QStringLiteral("同站间隔"), host_gap_), 2, 0);
    grid->addWidget(host_gap_, 2, 1);
    grid->addWidget(caption_for(QStringLiteral("文字编码"), encoding_), 2, 2);
    grid->addWidget(encoding_, 2, 3);
    grid->addWidget(caption_for(QStringLiteral("浏览器标识"), user_agent_), 3, 0);
    grid->addWidget(user_agent_, 3, 1, 1, 3);
    grid->addWidget(caption_for(QStringLiteral("指定代理"), proxy_), 4, 0);
    grid->addWidget(proxy_, 4, 1, 1, 3);
    grid->addWidget(use_system_proxy_, 5, 1, 1, 3);
    QLabel* headers_label = caption_for(QStringLiteral("额外请求头"), headers_);
    headers_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(headers_label, 6, 0);
    grid->addWidget(headers_, 6, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(6, 1);
    return page;
}

// Fills the notice and scanning widgets from options_ in the same way as build_network; their
// values come back through edited_options as well.
QWidget* AdvancedDialog::build_notices()
{
    const Json& o = options_;
    cooldown_ = option_spin(o, option_key::COOLDOWN, QStringLiteral(" 秒"),
                            QStringLiteral("同一目标同一字段再次通知的最小间隔"), QStringLiteral("60 秒"),
                            QStringLiteral("冷却期间仍保存全部变化；0 表示不限制"));
    failure_threshold_ =
        option_spin(o, option_key::FAILURE_THRESHOLD, QStringLiteral(" 次"), QStringLiteral("连续多少轮失败后提醒"),
                    QStringLiteral("3 次"), QStringLiteral("恢复正常时也会提醒；网络失败不会覆盖字段基准"));
    failure_notice_ = make_check(QStringLiteral("连续失败及恢复时通知"), bool_option(o, option_key::FAILURE_NOTICE),
                                 QStringLiteral("请求失败达到阈值时提醒，并在恢复后提醒"),
                                 QStringLiteral("连续 3 次失败"), QStringLiteral("重试耗尽后才计为一次失败"));
    notify_initial_ =
        make_check(QStringLiteral("首次取值满足条件也通知"), bool_option(o, option_key::NOTIFY_INITIAL),
                   QStringLiteral("首次建立基准时就检测通知条件"), QStringLiteral("首次价格已低于 99 时提醒"),
                   QStringLiteral("默认不勾选，只从后续变化开始通知"));
    rescan_ = make_check(QStringLiteral("每轮重新扫描输入文件"), bool_option(o, option_key::RESCAN),
                         QStringLiteral("监测过程中自动发现清单或文件夹里的新增目标"),
                         QStringLiteral("向 TXT 新增一个网址后下轮生效"),
                         QStringLiteral("移除的目标停止监测，历史记录保留；大量固定目标可关闭"));
    auto* hint = new QLabel(QStringLiteral("每个字段单独设置通知条件。\n"
                                           "文字和数值阈值在“未满足 → 满足”时通知；持续满足不会重复提醒。\n"
                                           "变化量与百分比对比上次成功值；上次为 0 而本次非 0 时视为超过百分比阈值。\n"
                                           "桌面通知会合并短时间内的大量消息，详细信息保存在变化记录中。"));
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(caption_for(QStringLiteral("通知冷却"), cooldown_), 0, 0);
    grid->addWidget(cooldown_, 0, 1);
    grid->addWidget(caption_for(QStringLiteral("失败阈值"), failure_threshold_), 1, 0);
    grid->addWidget(failure_threshold_, 1, 1);
    grid->addWidget(failure_notice_, 2, 0, 1, 2);
    grid->addWidget(notify_initial_, 3, 0, 1, 2);
    grid->addWidget(rescan_, 4, 0, 1, 2);
    grid->addWidget(hint, 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Row 6 holds nothing and absorbs the spare height, which keeps the rows above it together at
    // the top.
    grid->setRowStretch(6, 1);
    return page;
}

Json AdvancedDialog::edited_options() const
{
    const Json headers = parse_headers(headers_->toPlainText());
    const QString proxy = trim_space(proxy_->text());
    if (!proxy.isEmpty()) {
        const int colon = proxy.indexOf(QLatin1Char(':'));
        const QString scheme = colon > 0 ? proxy.left(colon) : QString();
        const bool http = scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
                          scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (!is_scheme(scheme) || !http)
            throw Error(QStringLiteral("代理必须以 http:// 或 https:// 开头"));
    }
    const QString user_agent = trim_space(user_agent_->text());
    if (user_agent.isEmpty())
        throw Error(QStringLiteral("浏览器标识不能为空"));
    // The identification goes out as a header line of its own; a line break would add others.
    if (has_line_break(user_agent))
        throw Error(QStringLiteral("浏览器标识不能包含换行"));

    Json edited = options_;
    edited.insert(option_key::WORKERS, workers_->value());
    edited.insert(option_key::TIMEOUT, timeout_->value());
    edited.insert(option_key::RETRIES, retries_->value());
    edited.insert(option_key::MAX_MB, max_mb_->value());
    edited.insert(option_key::HOST_GAP, host_gap_->value());
    edited.insert(option_key::ENCODING, encoding_->currentData().toString());
    edited.insert(option_key::USER_AGENT, user_agent);
    edited.insert(option_key::PROXY, proxy);
    edited.insert(option_key::USE_SYSTEM_PROXY, use_system_proxy_->isChecked());
    edited.insert(option_key::HEADERS, headers);
    edited.insert(option_key::COOLDOWN, cooldown_->value());
    edited.insert(option_key::FAILURE_THRESHOLD, failure_threshold_->value());
    edited.insert(option_key::FAILURE_NOTICE, failure_notice_->isChecked());
    edited.insert(option_key::NOTIFY_INITIAL, notify_initial_->isChecked());
    edited.insert(option_key::RESCAN, rescan_->isChecked());
    edited.insert(option_key::MERGE_WINDOW, merge_window_->value());
    edited.insert(option_key::BROWSER, browser_mode_->currentData().toString());
    edited.insert(option_key::BROWSER_PATH, unquoted_text(browser_path_->text()));
    edited.insert(option_key::BROWSER_TABS, browser_tabs_->value());
    edited.insert(option_key::BROWSER_WAIT, browser_wait_->value());
    return edited;
}

// The edited options stay in a local until the secrets are dealt with, so an Error from the checks
// or from the store leaves options_ as it was and the dialog open.
void AdvancedDialog::accept()
{
    if (worker_running()) {
        show_message(this, BoxKind::information, TITLE, QStringLiteral("正在发送测试消息，请等它结束后再保存"));
        return;
    }
    Json edited;
    try {
        edited = edited_options();
        // store() is reached here only for a name that really has to be cleared, so saving without
        // deletions does not open the system's store at this point.
        for (const QString& name : deleted_) {
            // A channel deleted and then added again under its name keeps what the store holds.
            bool back = false;
            // If "Ops" was deleted and a new "Ops" added, the name is in both deleted_ and
            // channels_. Secrets are filed by channel name, so clearing them would take away those
            // of the new channel.
            for (const Json& record : channels_.items())
                back = back || member_text(record, channel_key::NAME) == name;
            if (back)
                continue;
            // Just the name of a deleted channel is remembered, not its kind, so all three
            // possible secrets are removed whichever of them it used.
            for (const QString& key : {channel_key::URL, channel_key::SECRET, channel_key::PASSWORD})
                store().remove(channel_secret_key(name, key));
        }
    } catch (const Error& error) {
        show_message(this, BoxKind::warning, TITLE, error.message());
        return;
    }
    options_ = std::move(edited);
    QDialog::accept();
}

QWidget* AdvancedDialog::build_channels()
{
    channel_table_ =
        tip(new QTableWidget(0, 3), QStringLiteral("提醒除了桌面通知，还会发送到这些渠道"),
            QStringLiteral("钉钉群机器人“运营群”"), QStringLiteral("双击一行可编辑；密钥保存在系统凭据中"));
    channel_table_->setAccessibleName(QStringLiteral("通知渠道"));
    channel_table_->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("类型"), QStringLiteral("启用")});
    channel_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    channel_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells merely show what channels_ holds, and text typed into them would not reach it;
    // changes go through edit_channel instead.
    channel_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    channel_table_->verticalHeader()->setVisible(false);
    channel_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    channel_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    channel_table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Connected before the buttons exist, which works because the table has no rows yet and so
    // nothing can be selected.
    connect(channel_table_, &QTableWidget::itemSelectionChanged, this, [this] { update_channel_buttons(); });
    connect(channel_table_, &QTableWidget::cellDoubleClicked, this, [this] { edit_channel(); });

    auto* add = make_button(
        QStringLiteral("添加"), [this] { add_channel(); },
        QStringLiteral("添加一个钉钉、企业微信、飞书、邮件或 Webhook 渠道"), QStringLiteral("primary"),
        QStringLiteral("添加钉钉群机器人"), QStringLiteral("保存设置后生效"));
    edit_button_ = make_button(
        QStringLiteral("编辑"), [this] { edit_channel(); }, QStringLiteral("修改所选渠道的地址、密钥或开关"),
        QStringLiteral("secondary"), QStringLiteral("更换机器人地址"), QStringLiteral("留空的密钥沿用已保存的值"));
    delete_button_ = make_button(
        QStringLiteral("删除"), [this] { delete_channel(); }, QStringLiteral("删除所选渠道"), QStringLiteral("danger"),
        QStringLiteral("删除不再使用的群机器人"), QStringLiteral("保存设置后，系统凭据中它的密钥也一并删除"));
    test_button_ = make_button(
        QStringLiteral("测试发送"), [this] { test_channel(); }, QStringLiteral("通过所选渠道发送一条测试消息"),
        QStringLiteral("secondary"), QStringLiteral("确认机器人地址和加签密钥正确"),
        QStringLiteral("在后台发送，结果显示在下方，包括接收方返回的错误"));
    merge_window_ = option_spin(options_, option_key::MERGE_WINDOW, QStringLiteral(" 秒"),
                                QStringLiteral("同一渠道两条远程消息之间的最短间隔，其间的提醒合并成一条"),
                                QStringLiteral("30 秒"), QStringLiteral("每个渠道的第一条提醒立即发送"));
    merge_window_->setMinimumWidth(160);
    test_result_ = new QLabel;
    test_result_->setObjectName(QStringLiteral("hint"));
    test_result_->setWordWrap(true);
    // Lets the user select and copy the error text of a failed test.
    test_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_result_->setVisible(false);
    auto* hint = new QLabel(QStringLiteral("提醒先记录在保存目录中，再发送到启用的渠道；接收方暂时不可用时自动重试，"
                                           "最多保留 24 小时。在服务器上用命令行运行时，地址和密钥可写成 "
                                           "${环境变量名}，启动时从环境变量读取。"));
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    // The table spans rows 0 to 4 beside the four buttons in rows 0 to 3. Row 4 takes the stretch,
    // so the buttons stay at the top while the table grows.
    grid->addWidget(channel_table_, 0, 0, 5, 1);
    grid->addWidget(add, 0, 1);
    grid->addWidget(edit_button_, 1, 1);
    grid->addWidget(delete_button_, 2, 1);
    grid->addWidget(test_button_, 3, 1);
    auto* window_row = new QHBoxLayout;
    window_row->addWidget(caption_for(QStringLiteral("合并间隔"), merge_window_));
    window_row->addWidget(merge_window_);
    window_row->addStretch(1);
    grid->addLayout(window_row, 5, 0, 1, 2);
    grid->addWidget(test_result_, 6, 0, 1, 2);
    grid->addWidget(hint, 7, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(4, 1);
    // Has to come after the buttons are created, because it ends in update_channel_buttons, which
    // uses them without a null check.
    render_channels();
    return page;
}

// Rebuilds the whole table in the order of channels_, which keeps row numbers and channel indexes
// equal. Clearing the rows loses the selection, so callers pass the row to select again; -1 or a
// row past the end selects nothing.
void AdvancedDialog::render_channels(int select)
{
    channel_table_->setRowCount(0);
    for (const Json& record : channels_.items()) {
        const int row = channel_table_->rowCount();
        channel_table_->insertRow(row);
        channel_table_->setItem(row, 0, text_cell(member_text(record, channel_key::NAME)));
        channel_table_->setItem(row, 1, text_cell(channel_kind_label(member_text(record, channel_key::KIND))));
        channel_table_->setItem(
            row, 2,
            text_cell(record[channel_key::ENABLED].as_bool() ? QStringLiteral("启用") : QStringLiteral("停用")));
    }
    if (select >= 0 && select < channel_table_->rowCount())
        channel_table_->selectRow(select);
    // Called directly because a rebuild that ends with no selection need not send a selection
    // signal.
    update_channel_buttons();
}

// Must be called whenever a test starts or ends, as well as on selection changes, since nothing
// else refreshes the buttons.
void AdvancedDialog::update_channel_buttons()
{
    const bool chosen = !channel_table_->selectionModel()->selectedRows().isEmpty();
    const bool idle = !worker_running();
    edit_button_->setEnabled(chosen && idle);
    delete_button_->setEnabled(chosen && idle);
    test_button_->setEnabled(chosen && idle);
}

// Opens the system's store on the first call when the caller gave none. own_store_ then owns it
// and store_ points to it, so later calls return the same object; a store passed in by the caller
// is never owned here.
CredentialStore& AdvancedDialog::store()
{
    if (!store_) {
        own_store_ = system_credential_store();
        store_ = own_store_.get();
    }
    return *store_;
}

namespace {

// Returns -1 when no row is selected, which the channel operations treat as nothing to do.
int selected_row(QTableWidget* table)
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Gathers the names handed to ChannelDialog as those of the other channels. Adding passes -1,
// which matches no index and so leaves none out; editing passes its own row, so the channel's
// present name is not listed against it.
QStringList names_except(const Json& channels, int skip)
{
    QStringList names;
    for (int i = 0; i < channels.size(); ++i) {
        if (i != skip)
            names << member_text(channels.items()[std::size_t(i)], channel_key::NAME);
    }
    return names;
}

} // namespace

void AdvancedDialog::add_channel()
{
    // The limit is tested before the dialog opens, so the user does not fill in a channel that
    // cannot be kept.
    if (channels_.size() >= MAX_CHANNELS) {
        show_message(this, BoxKind::warning, TITLE, QStringLiteral("通知渠道最多 %1 个").arg(MAX_CHANNELS));
        return;
    }
    ChannelDialog dialog(Json(), names_except(channels_, -1), store(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    channels_.append(dialog.record());
    render_channels(channels_.size() - 1);
}

void AdvancedDialog::edit_channel()
{
    const int row = selected_row(channel_table_);
    // A double click on the table arrives here even while the edit button is disabled, so the
    // worker check cannot be left to the button.
    if (row < 0 || worker_running())
        return;
    ChannelDialog dialog(channels_.items()[std::size_t(row)], names_except(channels_, row), store(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    channels_.items()[std::size_t(row)] = dialog.record();
    render_channels(row);
}

void AdvancedDialog::delete_channel()
{
    const int row = selected_row(channel_table_);
    if (row < 0 || worker_running())
        return;
    // Taken before the erase, because the name is still needed for deleted_ once the record is
    // gone.
    const QString name = member_text(channels_.items()[std::size_t(row)], channel_key::NAME);
    if (!ask_confirm(this, TITLE, QStringLiteral("删除通知渠道“%1”？").arg(name)))
        return;
    channels_.items().erase(channels_.items().begin() + row);
    deleted_.insert(name);
    // Selects the channel that moved up into the freed row, or the new last one. Deleting row 2 of
    // three leaves two, and min(2, 1) selects row 1; deleting the only channel gives min(0, -1),
    // so nothing is selected.
    render_channels(std::min(row, channels_.size() - 1));
}

void AdvancedDialog::test_channel()
{
    const int row = selected_row(channel_table_);
    if (row < 0 || worker_running())
        return;
    const Json& record = channels_.items()[std::size_t(row)];
    Channel channel;
    try {
        Json filled = with_stored_secrets(Json::array({record}), store()).items().at(0);
        // A disabled channel can be tried all the same.
        filled.insert(channel_key::ENABLED, true);
        channel = expand_channel(Channel::from_record(filled), process_environment());
    } catch (const Error& failure) {
        show_test_result(
            false, QStringLiteral("无法测试“%1”：%2").arg(member_text(record, channel_key::NAME), failure.message()));
        return;
    }
    FetchOptions network = read_fetch_options(options_);
    network.timeout = timeout_->value();
    network.proxy = trim_space(proxy_->text());
    network.use_system_proxy = use_system_proxy_->isChecked();
    test_worker_ = new ChannelTestWorker(channel, network, this);
    connect(test_worker_, &ChannelTestWorker::done, this, [this](bool ok, const QString& error) {
        const QString name = test_worker_->channel_name();
        show_test_result(ok, ok ? QStringLiteral("测试发送成功：“%1”已接收测试消息，请到接收方查看。").arg(name)
                                : QStringLiteral("测试发送失败（%1）：%2").arg(name, error));
    });
    connect(test_worker_, &QThread::finished, this, [this] {
        test_worker_->deleteLater();
        test_worker_ = nullptr;
        update_channel_buttons();
        return_focus();
        worker_finished();
    });
    show_outcome(test_result_, true, QStringLiteral("正在通过“%1”发送测试消息…").arg(channel.name));
    test_worker_->start();
    hold_focus(test_button_, [this] { update_channel_buttons(); });
}

void AdvancedDialog::hold_focus(QWidget* button, const std::function<void()>& disable)
{
    const bool had_focus = button->hasFocus();
    disable();
    focus_owner_ = had_focus ? button : nullptr;
    focus_taker_ = had_focus ? focusWidget() : nullptr;
}

void AdvancedDialog::return_focus()
{
    if (focus_owner_ && focus_owner_->isEnabled() && focusWidget() == focus_taker_)
        focus_owner_->setFocus();
    focus_owner_ = nullptr;
    focus_taker_ = nullptr;
}

void AdvancedDialog::show_test_result(bool ok, const QString& text)
{
    show_outcome(test_result_, ok, text);
}

bool AdvancedDialog::worker_running() const
{
    return test_worker_ != nullptr || check_worker_ != nullptr;
}

void AdvancedDialog::stop_worker()
{
    if (test_worker_) {
        test_worker_->stop();
        test_result_->setText(QStringLiteral("正在停止测试发送…"));
    }
    // A browser check ends by itself within its time limit.
    if (check_worker_)
        browser_result_->setText(QStringLiteral("正在等待浏览器检测结束…"));
}

QWidget* AdvancedDialog::build_browser()
{
    const Json& o = options_;
    ComboItems modes = {{QStringLiteral("不使用"), BROWSER_OFF},
                        {QStringLiteral("自动"), BROWSER_AUTO},
                        {QStringLiteral("总是"), BROWSER_ALWAYS}};
    browser_mode_ = make_combo(modes, QStringLiteral("网页内容由脚本生成时，先用浏览器打开再读取"),
                               QStringLiteral("价格打开后才显示的商品页选“自动”"),
                               QStringLiteral("不使用最快；浏览器每页约多用 0.3 秒，运行时多占数百 MB 内存"));
    select_data(browser_mode_, text_option(o, option_key::BROWSER));
    browser_path_ = make_edit(QStringLiteral("留空自动查找 Edge 或 Chrome"), QStringLiteral("用来加载网页的浏览器程序"),
                              QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"),
                              QStringLiteral("支持 Edge、Chrome 等 Chromium 内核浏览器；不会用到日常浏览器的资料"));
    browser_path_->setText(text_option(o, option_key::BROWSER_PATH));
    browser_path_->setCursorPosition(0);
    browse_button_ = make_button(
        QStringLiteral("浏览"), [this] { browse_browser(); }, QStringLiteral("选择浏览器程序文件"),
        QStringLiteral("secondary"), QStringLiteral("选择 msedge.exe"), QStringLiteral("留空时自动查找"));
    check_button_ = make_button(
        QStringLiteral("检测"), [this] { check_browser_program(); },
        QStringLiteral("启动一次浏览器，显示它的名称和版本"), QStringLiteral("secondary"),
        QStringLiteral("显示 Chrome/131.0…"), QStringLiteral("检测用临时资料，不影响登录状态"));
    browser_tabs_ =
        option_spin(o, option_key::BROWSER_TABS, QStringLiteral(" 页"), QStringLiteral("浏览器同时加载多少个网页"),
                    QStringLiteral("通常 4 页"), QStringLiteral("每多一页约多占 100 MB 内存"));
    browser_wait_ = option_spin(o, option_key::BROWSER_WAIT, QStringLiteral(" 秒"),
                                QStringLiteral("等待网页脚本显示内容的最长时间"), QStringLiteral("10 秒"),
                                QStringLiteral("网络安静 0.5 秒或 CSS 字段出现后立即读取，不必等满"));
    auto* login = make_button(
        QStringLiteral("登录网站…"), [this] { open_login(); },
        QStringLiteral("打开可见的浏览器窗口，登录一次需要账号的网站"), QStringLiteral("secondary"),
        QStringLiteral("登录后关闭窗口，之后的监测沿用登录状态"), QStringLiteral("窗口打开期间不能开始监测"));
    browser_result_ = new QLabel;
    browser_result_->setObjectName(QStringLiteral("hint"));
    browser_result_->setWordWrap(true);
    browser_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    browser_result_->setVisible(false);
    auto* hint = new QLabel(QStringLiteral(
        "价格、库存等在网页打开后才由脚本显示，或网站要求“请开启 JavaScript”时，可让浏览器先打开网页再读取。"
        "“自动”先按普通方式读取，看起来由脚本生成时才改用浏览器，并在本次运行中记住该网址；本地文件从不经过浏览器。"
        "浏览器不加载图片、视频和字体，使用程序自己的浏览器资料，登录一次即可长期使用。"));
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(caption_for(QStringLiteral("浏览器加载"), browser_mode_), 0, 0);
    grid->addWidget(browser_mode_, 0, 1, 1, 3);
    grid->addWidget(caption_for(QStringLiteral("浏览器程序"), browser_path_), 1, 0);
    auto* path_row = new QHBoxLayout;
    path_row->addWidget(browser_path_, 1);
    path_row->addWidget(browse_button_);
    path_row->addWidget(check_button_);
    grid->addLayout(path_row, 1, 1, 1, 3);
    grid->addWidget(caption_for(QStringLiteral("同时加载"), browser_tabs_), 2, 0);
    grid->addWidget(browser_tabs_, 2, 1);
    grid->addWidget(caption_for(QStringLiteral("最长等待"), browser_wait_), 2, 2);
    grid->addWidget(browser_wait_, 2, 3);
    auto* login_row = new QHBoxLayout;
    login_row->addWidget(login);
    login_row->addStretch(1);
    grid->addLayout(login_row, 3, 1, 1, 3);
    grid->addWidget(browser_result_, 4, 0, 1, 4);
    grid->addWidget(hint, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(6, 1);
    return page;
}

void AdvancedDialog::browse_browser()
{
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("浏览器程序 (*.exe)");
#else
    const QString filter = QStringLiteral("所有文件 (*)");
#endif
    const QString chosen = ask_open_file(this, QStringLiteral("选择浏览器程序"), QString(), filter);
    if (!chosen.isEmpty())
        browser_path_->setText(QDir::toNativeSeparators(chosen));
}

void AdvancedDialog::check_browser_program()
{
    if (worker_running())
        return;
    check_worker_ = new BrowserCheckWorker(unquoted_text(browser_path_->text()), this);
    connect(check_worker_, &BrowserCheckWorker::done, this, &AdvancedDialog::show_browser_result);
    connect(check_worker_, &QThread::finished, this, [this] {
        check_worker_->deleteLater();
        check_worker_ = nullptr;
        check_button_->setEnabled(true);
        update_channel_buttons();
        return_focus();
        worker_finished();
    });
    hold_focus(check_button_, [this] {
        check_button_->setEnabled(false);
        update_channel_buttons();
    });
    show_outcome(browser_result_, true, QStringLiteral("正在启动浏览器检测…"));
    check_worker_->start();
}

void AdvancedDialog::open_login()
{
    try {
        open_login_window(unquoted_text(browser_path_->text()), QString());
        show_browser_result(true, QStringLiteral("已打开浏览器窗口。请在其中登录网站，完成后关闭窗口再开始监测。"));
    } catch (const Error& failure) {
        show_browser_result(false, failure.message());
    }
}

void AdvancedDialog::show_browser_result(bool ok, const QString& text)
{
    show_outcome(browser_result_, ok, ok ? text : QStringLiteral("浏览器不可用：") + text);
}

} // namespace lumivale
