#include <gtest/gtest.h>

#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "app/error.h"
#include "app/json.h"
#include "engine/monitor_worker.h"
#include "extract/channel_config.h"
#include "extract/task_config.h"
#include "support/accessible_control.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/channel_dialog.h"
#include "ui/dialogs/credential_store.h"
#include "ui/main/main_window.h"
#include "ui/prompt_recorder.h"
#include "ui/window_controls.h"
#include "ui/window_support.h"

namespace lumivale {
namespace {

// A credential store in memory; with `problem` set it answers nothing, like a Linux desktop
// without a Secret Service.
class MemoryStore final : public CredentialStore
{
public:
    QString unavailable_reason() override { return problem; }
    std::optional<QString> read(const QString& key) override
    {
        refuse();
        const auto found = entries.find(key);
        if (found == entries.end())
            return std::nullopt;
        return found->second;
    }
    void write(const QString& key, const QString& secret) override
    {
        refuse();
        entries[key] = secret;
    }
    void remove(const QString& key) override
    {
        refuse();
        entries.erase(key);
    }

    QString problem;
    std::map<QString, QString> entries;

private:
    void refuse() const
    {
        if (!problem.isEmpty())
            throw Error(problem);
    }
};

using test::control;

QLineEdit* edit(QWidget* dialog, const QString& caption)
{
    return control<QLineEdit>(dialog, caption);
}

QLabel* label(QWidget* dialog, const QString& object_name)
{
    for (QLabel* found : dialog->findChildren<QLabel*>())
        if (found->objectName() == object_name)
            return found;
    return nullptr;
}

void choose_kind(QWidget* dialog, ChannelKind kind)
{
    QComboBox* combo = control<QComboBox>(dialog, QStringLiteral("渠道类型"));
    combo->setCurrentIndex(combo->findData(channel_entry(kind).key));
}

const QString NO_STORE = QStringLiteral("系统凭据存储不可用：Cannot autolaunch D-Bus without X11 $DISPLAY");

// Each kind shows the fields it needs, a hint on where its address and secret come from (without
// links), and every control explains itself in the three-part tool tip.
TEST(ChannelEditor, FieldsAndHintsPerKind)
{
    struct Case
    {
        ChannelKind kind;
        QString address_caption;
        bool secret;
        bool mail;
        const char* hint_mentions;
    };
    const Case cases[] = {
        {ChannelKind::DingTalk, QStringLiteral("机器人地址"), true, false, "加签"},
        {ChannelKind::WeCom, QStringLiteral("机器人地址"), false, false, "群机器人"},
        {ChannelKind::Feishu, QStringLiteral("机器人地址"), true, false, "签名校验"},
        {ChannelKind::Email, QStringLiteral("邮件服务器"), false, true, "授权码"},
        {ChannelKind::Webhook, QStringLiteral("接收地址"), false, false, "event_id"},
    };
    MemoryStore store;
    ChannelDialog dialog(Json(), {}, store);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("添加通知渠道"));
    for (const Case& c : cases) {
        SCOPED_TRACE(channel_entry(c.kind).key.toStdString());
        choose_kind(&dialog, c.kind);
        ASSERT_NE(edit(&dialog, c.address_caption), nullptr);
        EXPECT_TRUE(edit(&dialog, c.address_caption)->isVisible());
        EXPECT_EQ(edit(&dialog, QStringLiteral("加签密钥"))->isVisible(), c.secret);
        for (const QString& caption : {QStringLiteral("用户名"), QStringLiteral("密码或授权码"),
                                       QStringLiteral("发件地址"), QStringLiteral("收件地址")})
            EXPECT_EQ(edit(&dialog, caption)->isVisible(), c.mail) << caption.toStdString();
        const QString hint = label(&dialog, QStringLiteral("hint"))->text();
        EXPECT_TRUE(hint.contains(QString::fromUtf8(c.hint_mentions))) << hint.toStdString();
        EXPECT_FALSE(hint.contains(QStringLiteral("http"))) << hint.toStdString();
        for (QWidget* widget : dialog.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !(qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                          qobject_cast<QCheckBox*>(widget)))
                continue;
            const QStringList lines = widget->toolTip().split(QLatin1Char('\n'));
            ASSERT_EQ(lines.size(), 3) << widget->accessibleName().toStdString();
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("示例："))) << lines[1].toStdString();
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("注意："))) << lines[2].toStdString();
        }
    }
    EXPECT_FALSE(label(&dialog, QStringLiteral("warning"))->isVisible());
}

// What the user types as a secret goes to the credential store, never into the record; a later
// edit keeps it unless something new is typed, and a new name takes it along.
TEST(ChannelEditor, TypedSecretsGoToTheStore)
{
    MemoryStore store;
    ChannelDialog add(Json(), {QStringLiteral("别的群")}, store);
    add.show();
    choose_kind(&add, ChannelKind::DingTalk);
    edit(&add, QStringLiteral("渠道名称"))->setText(QStringLiteral(" 运营群 "));
    edit(&add, QStringLiteral("机器人地址"))
        ->setText(QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=T0k"));
    edit(&add, QStringLiteral("加签密钥"))->setText(QStringLiteral("SECsign"));
    add.accept();
    ASSERT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(json_line(add.record()),
              QStringLiteral(R"({"kind": "dingtalk", "name": "运营群", "enabled": true, "url": "", "secret": ""})"));
    EXPECT_EQ(store.entries,
              (std::map<QString, QString>{{QStringLiteral("运营群/secret"), QStringLiteral("SECsign")},
                                          {QStringLiteral("运营群/url"),
                                           QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=T0k")}}));

    ChannelDialog again(add.record(), {}, store);
    again.show();
    EXPECT_EQ(again.windowTitle(), QStringLiteral("编辑通知渠道"));
    EXPECT_EQ(edit(&again, QStringLiteral("机器人地址"))->placeholderText(),
              QStringLiteral("已保存在系统凭据中，留空则不修改"));
    EXPECT_EQ(edit(&again, QStringLiteral("加签密钥"))->placeholderText(),
              QStringLiteral("已保存在系统凭据中，留空则不修改"));
    edit(&again, QStringLiteral("渠道名称"))->setText(QStringLiteral("值班群"));
    edit(&again, QStringLiteral("加签密钥"))->setText(QStringLiteral("${DING_SECRET}"));
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(json_line(again.record()), QStringLiteral(R"({"kind": "dingtalk", "name": "值班群", "enabled": true, )"
                                                        R"("url": "", "secret": "${DING_SECRET}"})"));
    EXPECT_EQ(store.entries,
              (std::map<QString, QString>{{QStringLiteral("值班群/url"),
                                           QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=T0k")}}));
}

TEST(ChannelEditor, FaultsKeepTheEditorOpen)
{
    struct Case
    {
        const char* name;
        ChannelKind kind;
        QString channel_name;
        QString address;
        QString to;
        const char* message;
    };
    const Case cases[] = {
        {"no name", ChannelKind::WeCom, QString(), QStringLiteral("https://a.cn/"), {}, "第 1 个通知渠道缺少名称"},
        {"name taken",
         ChannelKind::WeCom,
         QStringLiteral("运营群"),
         QStringLiteral("https://a.cn/"),
         {},
         "通知渠道名称“运营群”重复"},
        {"no robot address", ChannelKind::WeCom, QStringLiteral("新群"), QString(), {}, "通知渠道“新群”缺少地址"},
        {"mail scheme on a robot",
         ChannelKind::Feishu,
         QStringLiteral("新群"),
         QStringLiteral("smtp://a.cn"),
         {},
         "通知渠道“新群”的地址必须以 http:// 或 https:// 开头"},
        {"mail without recipients",
         ChannelKind::Email,
         QStringLiteral("邮件"),
         QStringLiteral("smtps://smtp.qq.com:465"),
         {},
         "通知渠道“邮件”缺少收件地址"},
        {"bad recipient", ChannelKind::Email, QStringLiteral("邮件"), QStringLiteral("smtps://smtp.qq.com:465"),
         QStringLiteral("a@b.cn, 不是地址"), "通知渠道“邮件”的收件地址“不是地址”无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptRecorder prompts;
        MemoryStore store;
        ChannelDialog dialog(Json(), {QStringLiteral("运营群")}, store);
        dialog.show();
        choose_kind(&dialog, c.kind);
        edit(&dialog, QStringLiteral("渠道名称"))->setText(c.channel_name);
        edit(&dialog, c.kind == ChannelKind::Email ? QStringLiteral("邮件服务器") : QStringLiteral("机器人地址"))
            ->setText(c.address);
        if (c.kind == ChannelKind::Email) {
            edit(&dialog, QStringLiteral("用户名"))->setText(QStringLiteral("me@qq.com"));
            edit(&dialog, QStringLiteral("收件地址"))->setText(c.to);
        }
        dialog.accept();
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text, QString::fromUtf8(c.message));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(store.entries.empty());
    }
}

// Without a credential store the editor says so and takes `${NAME}` references only: nothing is
// ever kept in the clear.
TEST(ChannelEditor, WithoutAStoreOnlyReferences)
{
    PromptRecorder prompts;
    MemoryStore store;
    store.problem = NO_STORE;
    ChannelDialog dialog(Json(), {}, store);
    dialog.show();
    QLabel* note = label(&dialog, QStringLiteral("warning"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(NO_STORE)) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QStringLiteral("${环境变量名}")));

    choose_kind(&dialog, ChannelKind::Email);
    edit(&dialog, QStringLiteral("渠道名称"))->setText(QStringLiteral("邮件"));
    edit(&dialog, QStringLiteral("邮件服务器"))->setText(QStringLiteral("smtps://smtp.qq.com:465"));
    edit(&dialog, QStringLiteral("用户名"))->setText(QStringLiteral("me@qq.com"));
    edit(&dialog, QStringLiteral("收件地址"))->setText(QStringLiteral("duty@qq.com"));
    edit(&dialog, QStringLiteral("密码或授权码"))->setText(QStringLiteral("typed-secret"));
    dialog.accept();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("系统凭据存储不可用，密码只能填写 ${环境变量名} 形式的引用"));

    edit(&dialog, QStringLiteral("密码或授权码"))->setText(QStringLiteral("${SMTP_PASSWORD}"));
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.record()[channel_key::PASSWORD], Json(QStringLiteral("${SMTP_PASSWORD}")));
    EXPECT_TRUE(store.entries.empty());
}

class ChannelPage : public ::testing::Test
{
protected:
    QTableWidget* table(AdvancedDialog& dialog) { return dialog.findChild<QTableWidget*>(); }
    QStringList row(AdvancedDialog& dialog, int index)
    {
        QStringList cells;
        for (int column = 0; column < 3; ++column)
            cells << table(dialog)->item(index, column)->text();
        return cells;
    }
    QLabel* result(AdvancedDialog& dialog)
    {
        for (QLabel* found : dialog.findChildren<QLabel*>())
            if (found->text().startsWith(QStringLiteral("测试发送")) ||
                found->text().startsWith(QStringLiteral("正在")))
                return found;
        return nullptr;
    }
    QPushButton* test_button(AdvancedDialog& dialog)
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("测试发送"))
                return button;
        return nullptr;
    }
    bool wait_for(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30000); }

    MemoryStore store;
};

TEST_F(ChannelPage, ListAddDeleteAndTheMergeWindow)
{
    PromptRecorder prompts;
    prompts.confirm_answer = true;
    store.entries[QStringLiteral("旧群/url")] = QStringLiteral("https://qyapi.weixin.qq.com/x?key=old");
    const Json channels = validate_channels(parse_json(QStringLiteral(R"([
        {"kind": "wecom", "name": "旧群", "url": ""},
        {"kind": "email", "name": "邮件", "enabled": false, "url": "smtps://smtp.qq.com:465", "user": "a@qq.com",
         "to": ["b@qq.com"]}])")));
    Json options = DEFAULT_OPTIONS();
    options.insert(option_key::MERGE_WINDOW, 120);
    AdvancedDialog dialog(options, channels, &store);
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("远程通知"));
    tabs->setCurrentIndex(2);
    ASSERT_EQ(table(dialog)->rowCount(), 2);
    EXPECT_EQ(row(dialog, 0),
              (QStringList{QStringLiteral("旧群"), QStringLiteral("企业微信群机器人"), QStringLiteral("启用")}));
    EXPECT_EQ(row(dialog, 1),
              (QStringList{QStringLiteral("邮件"), QStringLiteral("电子邮件"), QStringLiteral("停用")}));
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("合并间隔"))->value(), 120);

    test::when_modal([](QDialog* editor) {
        choose_kind(editor, ChannelKind::Webhook);
        edit(editor, QStringLiteral("渠道名称"))->setText(QStringLiteral("自建"));
        edit(editor, QStringLiteral("接收地址"))->setText(QStringLiteral("https://hooks.example.com/in?token=abc"));
        editor->accept();
    });
    dialog.add_channel();
    ASSERT_EQ(table(dialog)->rowCount(), 3);
    EXPECT_EQ(row(dialog, 2),
              (QStringList{QStringLiteral("自建"), QStringLiteral("通用 Webhook"), QStringLiteral("启用")}));

    table(dialog)->selectRow(0);
    dialog.delete_channel();
    ASSERT_EQ(table(dialog)->rowCount(), 2);
    // Deleted, but only gone from the store once the settings are saved.
    EXPECT_EQ(store.entries.count(QStringLiteral("旧群/url")), 1u);
    control<QSpinBox>(&dialog, QStringLiteral("合并间隔"))->setValue(45);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(store.entries.count(QStringLiteral("旧群/url")), 0u);
    EXPECT_EQ(store.entries[QStringLiteral("自建/url")], QStringLiteral("https://hooks.example.com/in?token=abc"));
    EXPECT_EQ(dialog.options()[option_key::MERGE_WINDOW], Json(45));
    ASSERT_EQ(dialog.channels().size(), 2);
    EXPECT_EQ(dialog.channels().items()[1][channel_key::NAME], Json(QStringLiteral("自建")));
    EXPECT_EQ(dialog.channels().items()[1][channel_key::URL], Json(QString()));
    // What the dialog hands back passes task validation.
    EXPECT_EQ(validate_channels(dialog.channels()), dialog.channels());
}

// A test message goes out in the background with the secret from the store; the page shows the
// receiver's own words.
TEST_F(ChannelPage, TestSendShowsTheReceiversAnswer)
{
    test::HttpServer server;
    test::HttpReply refused;
    refused.body = R"({"errcode": 310000, "errmsg": "keywords not in content"})";
    server.on("/robot/send", refused);
    server.on("/hook", test::HttpReply::status_only(200, "OK"));
    store.entries[QStringLiteral("钉钉/url")] = server.url(QStringLiteral("/robot/send?access_token=T0k"));
    const Json channels =
        validate_channels(Json::array({Json::object({{channel_key::KIND, QStringLiteral("dingtalk")},
                                                     {channel_key::NAME, QStringLiteral("钉钉")},
                                                     {channel_key::URL, QString()}}),
                                       Json::object({{channel_key::KIND, QStringLiteral("webhook")},
                                                     {channel_key::NAME, QStringLiteral("自建")},
                                                     {channel_key::ENABLED, false},
                                                     {channel_key::URL, server.url(QStringLiteral("/hook"))}})}));
    Json options = DEFAULT_OPTIONS();
    options.insert(option_key::USE_SYSTEM_PROXY, false);
    AdvancedDialog dialog(options, channels, &store);
    dialog.show();
    dialog.findChild<QTabWidget*>()->setCurrentIndex(2);

    table(dialog)->selectRow(0);
    dialog.test_channel();
    ASSERT_TRUE(
        wait_for([&] { return result(dialog) && result(dialog)->text().startsWith(QStringLiteral("测试发送")); }));
    EXPECT_EQ(result(dialog)->text(),
              QStringLiteral("测试发送失败（钉钉）：钉钉群机器人返回错误 310000：keywords not in content"));
    EXPECT_EQ(result(dialog)->objectName(), QStringLiteral("warning"));
    ASSERT_EQ(server.count("/robot/send"), 1);
    EXPECT_TRUE(server.requests()[0].target.startsWith("/robot/send?access_token=T0k"));
    // The page is ready for another once the thread has ended.
    ASSERT_TRUE(wait_for([&] { return test_button(dialog)->isEnabled(); }));

    // A disabled channel can be tried too.
    table(dialog)->selectRow(1);
    dialog.test_channel();
    ASSERT_TRUE(wait_for([&] { return result(dialog)->text().startsWith(QStringLiteral("测试发送成功")); }));
    EXPECT_EQ(result(dialog)->text(), QStringLiteral("测试发送成功：“自建”已接收测试消息，请到接收方查看。"));
    EXPECT_EQ(server.count("/hook"), 1);
}

// The window keeps the channels with the task, hands them to the advanced settings, saves them
// without secrets and fills the secrets in from the store when a run starts.
class ChannelWindow : public test::WindowTest
{
protected:
    test::HttpServer server;
    test::TempDir temp;
};

TEST_F(ChannelWindow, ARunTakesItsSecretsFromTheStore)
{
    server.on("/page", test::HttpReply::html("<html><head><title>标题一</title></head></html>"));
    server.on("/hook", test::HttpReply::status_only(204, "No Content"));
    auto store = std::make_unique<MemoryStore>();
    store->entries[QStringLiteral("自建/url")] = server.url(QStringLiteral("/hook?token=T0ken"));
    MainWindow window(WindowServices{nullptr, [] {}, std::move(store)});
    const test::WindowControls w(window);
    Json document = test::task({server.url(QStringLiteral("/page"))}, temp.file(QStringLiteral("out")),
                               {test::field(QStringLiteral("标题"))},
                               Json::object({{QStringLiteral("once"), true},
                                             {QStringLiteral("notify_initial"), true},
                                             {QStringLiteral("use_system_proxy"), false}}));
    document.insert(config_key::CHANNELS,
                    validate_channels(Json::array({Json::object({{channel_key::KIND, QStringLiteral("webhook")},
                                                                 {channel_key::NAME, QStringLiteral("自建")},
                                                                 {channel_key::URL, QString()}})})));
    window.task().apply_config(validate_config(document));
    EXPECT_EQ(window.task().config()[config_key::CHANNELS], document[config_key::CHANNELS]);

    // A start keeps the task in the preferences, without the secret the run was given.
    w.start_button->click();
    EXPECT_FALSE(stored_preferences().contains(QStringLiteral("T0ken")));
    EXPECT_TRUE(stored_preferences().contains(QStringLiteral("\"name\": \"自建\"")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<MonitorWorker*>() == nullptr; }, 60000));
    ASSERT_EQ(server.count("/hook"), 1);
    EXPECT_EQ(server.requests().back().target, "/hook?token=T0ken");
    // The window's own copy never held the secret.
    EXPECT_EQ(window.task().channels().items()[0][channel_key::URL], Json(QString()));
}

} // namespace
} // namespace lumivale
