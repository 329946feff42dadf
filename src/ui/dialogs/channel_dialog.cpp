#include "ui/dialogs/channel_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/error.h"
#include "app/text.h"
#include "extract/channel_config.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/prompts.h"

namespace lumivale {

namespace {

// The kind of a record; a new channel starts as the first kind offered.
ChannelKind kind_of(const Json& record)
{
    const ChannelEntry* entry = find_channel_kind(member_text(record, channel_key::KIND));
    return entry ? entry->kind : CHANNEL_TABLE().front().kind;
}

QLineEdit* secret_edit(const QString& purpose, const QString& example, const QString& note)
{
    QLineEdit* edit = make_edit(QString(), purpose, example, note);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

} // namespace

ChannelDialog::ChannelDialog(const Json& record, const QStringList& taken, CredentialStore& store, QWidget* parent)
    : QDialog(parent), original_(record), taken_(taken), store_(store)
{
    const bool editing = record.is_object();
    setWindowTitle(editing ? QStringLiteral("编辑通知渠道") : QStringLiteral("添加通知渠道"));
    store_problem_ = store_.unavailable_reason();
    if (editing && store_problem_.isEmpty()) {
        const ChannelKind kind = kind_of(record);
        const QString name = member_text(record, channel_key::NAME);
        for (const Json::Member& member : record.members()) {
            if (!is_secret_key(kind, member.first) || !member.second.as_string().isEmpty())
                continue;
            try {
                if (store_.read(channel_secret_key(name, member.first)))
                    stored_.insert(member.first);
            } catch (const Error&) {
                // Unreadable now: the field simply shows no "kept" note.
            }
        }
    }

    ComboItems kinds;
    for (const ChannelEntry& entry : CHANNEL_TABLE())
        kinds.emplace_back(entry.label, entry.key);
    kind_ = make_combo(kinds, QStringLiteral("选择提醒要发送到哪里"), QStringLiteral("钉钉群机器人"),
                       QStringLiteral("不同类型需要填写的内容不同"));
    select_data(kind_, channel_entry(kind_of(record)).key);
    name_ = make_edit(QStringLiteral("例如 运营群"), QStringLiteral("给这个渠道起一个名字，日志和测试结果用它称呼"),
                      QStringLiteral("运营群"), QStringLiteral("同一任务中不能重名；密钥按名称保存在系统凭据中"));
    name_->setText(member_text(record, channel_key::NAME));
    enabled_ = make_check(QStringLiteral("启用此渠道"), !editing || record[channel_key::ENABLED].as_bool(),
                          QStringLiteral("停用后不再向此渠道发送提醒"), QStringLiteral("临时不想打扰群成员时取消勾选"),
                          QStringLiteral("停用期间的提醒不会补发"));
    url_ = make_edit(QString(), QStringLiteral("接收提醒的地址"),
                     QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=${DINGTALK_TOKEN}"),
                     QStringLiteral("含密钥的地址只保存在系统凭据中；可写 ${环境变量名}"));
    url_->setText(member_text(record, channel_key::URL));
    url_->setCursorPosition(0);
    secret_ = secret_edit(QStringLiteral("机器人安全设置中的签名密钥，用于给每条消息签名"),
                          QStringLiteral("SEC 开头的一串字符"), QStringLiteral("未开启加签时留空；只保存在系统凭据中"));
    secret_->setText(member_text(record, channel_key::SECRET));
    user_ = make_edit(QStringLiteral("例如 12345@qq.com"), QStringLiteral("登录邮件服务器的账号"),
                      QStringLiteral("12345@qq.com"), QStringLiteral("发件地址留空时用它发信"));
    user_->setText(member_text(record, channel_key::USER));
    password_ = secret_edit(QStringLiteral("登录邮件服务器的密码或授权码"), QStringLiteral("QQ 邮箱生成的授权码"),
                            QStringLiteral("只保存在系统凭据中；可写 ${环境变量名}"));
    password_->setText(member_text(record, channel_key::PASSWORD));
    from_ = make_edit(QStringLiteral("留空则使用用户名"), QStringLiteral("邮件的发件地址"),
                      QStringLiteral("12345@qq.com"), QStringLiteral("多数邮箱要求与登录账号一致"));
    from_->setText(member_text(record, channel_key::FROM));
    to_ = make_edit(QStringLiteral("多个地址用逗号分隔"), QStringLiteral("接收提醒邮件的地址"),
                    QStringLiteral("a@qq.com, b@163.com"), QStringLiteral("至少填写一个"));
    QStringList recipients;
    for (const Json& address : record[channel_key::TO].items())
        recipients << address.as_string();
    to_->setText(recipients.join(QStringLiteral(", ")));

    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    store_note_ = new QLabel(store_problem_ + QStringLiteral("。机器人地址、加签密钥和邮箱密码只能填写 ${环境变量名} "
                                                             "形式的引用，由运行环境提供，程序不会以明文保存它们。"));
    store_note_->setObjectName(QStringLiteral("warning"));
    store_note_->setWordWrap(true);
    store_note_->setVisible(!store_problem_.isEmpty());

    auto* root = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(caption_for(QStringLiteral("渠道类型"), kind_), row, 0);
    grid->addWidget(kind_, row++, 1);
    grid->addWidget(caption_for(QStringLiteral("渠道名称"), name_), row, 0);
    grid->addWidget(name_, row++, 1);
    grid->addWidget(enabled_, row++, 1);
    url_label_ = caption_for(QStringLiteral("机器人地址"), url_);
    grid->addWidget(url_label_, row, 0);
    grid->addWidget(url_, row++, 1);
    secret_label_ = caption_for(QStringLiteral("加签密钥"), secret_);
    grid->addWidget(secret_label_, row, 0);
    grid->addWidget(secret_, row++, 1);
    user_label_ = caption_for(QStringLiteral("用户名"), user_);
    grid->addWidget(user_label_, row, 0);
    grid->addWidget(user_, row++, 1);
    password_label_ = caption_for(QStringLiteral("密码或授权码"), password_);
    grid->addWidget(password_label_, row, 0);
    grid->addWidget(password_, row++, 1);
    from_label_ = caption_for(QStringLiteral("发件地址"), from_);
    grid->addWidget(from_label_, row, 0);
    grid->addWidget(from_, row++, 1);
    to_label_ = caption_for(QStringLiteral("收件地址"), to_);
    grid->addWidget(to_label_, row, 0);
    grid->addWidget(to_, row++, 1);
    grid->setColumnStretch(1, 1);
    root->addLayout(grid);
    root->addWidget(hint_);
    root->addWidget(store_note_);
    root->addStretch(1);
    root->addWidget(dialog_buttons(this, QStringLiteral("保存渠道")));
    connect(kind_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { show_kind(); });
    show_kind();
    fit_dialog(this, 640, 480);
}

ChannelKind ChannelDialog::kind() const
{
    // The selector offers only the table's keys.
    return find_channel_kind(kind_->currentData().toString())->kind;
}

void ChannelDialog::show_kind()
{
    const ChannelKind current = kind();
    const ChannelEntry& entry = channel_entry(current);
    const bool email = current == ChannelKind::Email;
    url_label_->setText(entry.address_label);
    url_->setAccessibleName(url_label_->text());
    url_->setPlaceholderText(entry.address_placeholder);
    // A secret the store keeps for this channel stays unless something new is typed.
    const auto kept = [this](QLineEdit* edit, const QString& key, const QString& otherwise) {
        edit->setPlaceholderText(stored_.contains(key) ? QStringLiteral("已保存在系统凭据中，留空则不修改")
                                                       : otherwise);
    };
    if (is_secret_key(current, channel_key::URL))
        kept(url_, channel_key::URL, url_->placeholderText());
    kept(secret_, channel_key::SECRET, QStringLiteral("未开启加签时留空"));
    kept(password_, channel_key::PASSWORD, QStringLiteral("授权码或 ${环境变量名}"));
    for (QWidget* widget : {static_cast<QWidget*>(secret_label_), static_cast<QWidget*>(secret_)})
        widget->setVisible(entry.signs);
    for (QWidget* widget :
         {static_cast<QWidget*>(user_label_), static_cast<QWidget*>(user_), static_cast<QWidget*>(password_label_),
          static_cast<QWidget*>(password_), static_cast<QWidget*>(from_label_), static_cast<QWidget*>(from_),
          static_cast<QWidget*>(to_label_), static_cast<QWidget*>(to_)})
        widget->setVisible(email);
    hint_->setText(entry.hint);
}

Json ChannelDialog::edited() const
{
    const ChannelKind current = kind();
    Json record = Json::object({{channel_key::KIND, channel_entry(current).key},
                                {channel_key::NAME, trim_space(name_->text())},
                                {channel_key::ENABLED, enabled_->isChecked()},
                                {channel_key::URL, trim_space(url_->text())}});
    for (const QString& key : channel_extra_keys(current)) {
        if (key == channel_key::SECRET)
            record.insert(key, secret_->text());
        else if (key == channel_key::USER)
            record.insert(key, trim_space(user_->text()));
        else if (key == channel_key::PASSWORD)
            record.insert(key, password_->text());
        else if (key == channel_key::FROM)
            record.insert(key, trim_space(from_->text()));
        else if (key == channel_key::TO) {
            Json list = Json::array();
            for (const QString& address :
                 to_->text().split(QRegularExpression(QStringLiteral("[,;，；\\s]+")), Qt::SkipEmptyParts))
                list.append(address);
            record.insert(key, list);
        }
    }
    const Json checked = validate_channels(Json::array({record})).items().at(0);
    const QString name = member_text(checked, channel_key::NAME);
    if (taken_.contains(name))
        throw Error(QStringLiteral("通知渠道名称“%1”重复").arg(name));
    if (is_secret_key(current, channel_key::URL) && member_text(checked, channel_key::URL).isEmpty() &&
        !stored_.contains(channel_key::URL))
        throw Error(QStringLiteral("通知渠道“%1”缺少地址").arg(name));
    if (!store_problem_.isEmpty()) {
        // Without a store a typed secret would have nowhere to go but a file.
        const Json safe = safe_channels(Json::array({checked})).items().at(0);
        for (const Json::Member& member : checked.members()) {
            if (member.second.is_string() && !member.second.as_string().isEmpty() &&
                safe[member.first] != member.second)
                throw Error(QStringLiteral("系统凭据存储不可用，%1只能填写 ${环境变量名} 形式的引用")
                                .arg(member.first == channel_key::URL      ? url_label_->text()
                                     : member.first == channel_key::SECRET ? QStringLiteral("加签密钥")
                                                                           : QStringLiteral("密码")));
        }
    }
    return checked;
}

void ChannelDialog::accept()
{
    try {
        Json record = edited();
        const QString old_name = member_text(original_, channel_key::NAME);
        const QString name = member_text(record, channel_key::NAME);
        for (Json::Member& member : record.members()) {
            if (!stored_.contains(member.first))
                continue;
            const QString value = member.second.as_string();
            if (value.isEmpty() && old_name != name) {
                // The kept secret follows the channel to its new name.
                if (const std::optional<QString> kept = store_.read(channel_secret_key(old_name, member.first)))
                    store_.write(channel_secret_key(name, member.first), *kept);
                store_.remove(channel_secret_key(old_name, member.first));
            } else if (!value.isEmpty() && has_reference(value)) {
                // Replaced by a reference: the kept value is of no further use.
                store_.remove(channel_secret_key(old_name, member.first));
            }
        }
        record_ = store_typed_secrets(record, store_);
    } catch (const Error& failure) {
        show_message(this, BoxKind::warning, windowTitle(), failure.message());
        return;
    }
    QDialog::accept();
}

} // namespace lumivale
