#include "ui/dialogs/credential_store.h"

#include <QEventLoop>

#include <qt5keychain/keychain.h>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/json.h"
#include "extract/channel_config.h"

namespace lumivale {

namespace {

// QtKeychain's texts are English and name the system's internals (D-Bus, child processes): the
// user reads what to do, and QtKeychain's error number follows for whoever helps them.
QString unavailable(const QKeychain::Job& job)
{
    QString why;
    switch (job.error()) {
    case QKeychain::AccessDeniedByUser:
        why = QStringLiteral("访问被拒绝，请在系统提示中允许本程序使用凭据存储");
        break;
    case QKeychain::AccessDenied:
        why = QStringLiteral("没有访问权限，请解锁系统的密钥环或凭据管理器后重试");
        break;
    case QKeychain::CouldNotDeleteEntry:
        why = QStringLiteral("无法删除保存的密钥，请稍后重试");
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        why = QStringLiteral("这个系统没有可用的凭据存储服务");
        break;
    default:
        // On Linux this is mostly a desktop session without its message bus or keyring.
        why = QStringLiteral("凭据存储服务没有响应；Linux 桌面需要运行会话总线和密钥环（如 GNOME 密钥环），"
                             "也可以在渠道中改用 ${变量名} 引用环境变量");
        break;
    }
    return QStringLiteral("系统凭据存储不可用：%1（QtKeychain %2）").arg(why).arg(static_cast<int>(job.error()));
}

// Starts `job` and waits for it on this thread.
void run_job(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    // A secret is never written where anyone can read it.
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

class SystemStore final : public CredentialStore
{
public:
    QString unavailable_reason() override
    {
        QKeychain::ReadPasswordJob job(APP_NAME);
        job.setKey(QStringLiteral("通知渠道/可用性检查"));
        run_job(job);
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
            return QString();
        return unavailable(job);
    }

    std::optional<QString> read(const QString& key) override
    {
        QKeychain::ReadPasswordJob job(APP_NAME);
        job.setKey(key);
        run_job(job);
        if (job.error() == QKeychain::EntryNotFound)
            return std::nullopt;
        if (job.error() != QKeychain::NoError)
            throw Error(unavailable(job));
        return job.textData();
    }

    void write(const QString& key, const QString& secret) override
    {
        QKeychain::WritePasswordJob job(APP_NAME);
        job.setKey(key);
        job.setTextData(secret);
        run_job(job);
        if (job.error() != QKeychain::NoError)
            throw Error(unavailable(job));
    }

    void remove(const QString& key) override
    {
        QKeychain::DeletePasswordJob job(APP_NAME);
        job.setKey(key);
        run_job(job);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
            throw Error(unavailable(job));
    }
};

} // namespace

std::unique_ptr<CredentialStore> system_credential_store()
{
    return std::make_unique<SystemStore>();
}

QString channel_secret_key(const QString& channel, const QString& key)
{
    return channel + QLatin1Char('/') + key;
}

Json with_stored_secrets(const Json& channels, CredentialStore& store)
{
    Json filled = channels;
    for (Json& record : filled.items()) {
        const Channel channel = Channel::from_record(record);
        if (!channel.enabled)
            continue;
        const QString name = member_text(record, channel_key::NAME);
        for (Json::Member& member : record.members()) {
            if (!is_secret_key(channel.kind, member.first) || !member.second.as_string().isEmpty())
                continue;
            try {
                if (const std::optional<QString> secret = store.read(channel_secret_key(name, member.first)))
                    member.second = Json(*secret);
            } catch (const Error&) {
                // A signing secret or a password may well be empty; an address may not.
                if (member.first == channel_key::URL)
                    throw;
            }
        }
    }
    return filled;
}

Json store_typed_secrets(const Json& channel, CredentialStore& store)
{
    Json record = channel;
    // What a file may not keep is what the store must.
    const Json safe = safe_channels(Json::array({channel})).items().at(0);
    const QString name = member_text(record, channel_key::NAME);
    for (Json::Member& member : record.members()) {
        const QString value = member.second.as_string();
        if (!member.second.is_string() || value.isEmpty() || safe[member.first] == member.second)
            continue;
        store.write(channel_secret_key(name, member.first), value);
        member.second = Json(QString());
    }
    return record;
}

} // namespace lumivale
