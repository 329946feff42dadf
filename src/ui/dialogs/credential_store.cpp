#include "ui/dialogs/credential_store.h"

#include <QEventLoop>

#include <qt5keychain/keychain.h>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/json.h"
#include "extract/channel_config.h"

namespace lumivale {

namespace {

QString unavailable(const QString& why)
{
    return QStringLiteral("系统凭据存储不可用：%1").arg(why);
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
        return unavailable(job.errorString());
    }

    std::optional<QString> read(const QString& key) override
    {
        QKeychain::ReadPasswordJob job(APP_NAME);
        job.setKey(key);
        run_job(job);
        if (job.error() == QKeychain::EntryNotFound)
            return std::nullopt;
        if (job.error() != QKeychain::NoError)
            throw Error(unavailable(job.errorString()));
        return job.textData();
    }

    void write(const QString& key, const QString& secret) override
    {
        QKeychain::WritePasswordJob job(APP_NAME);
        job.setKey(key);
        job.setTextData(secret);
        run_job(job);
        if (job.error() != QKeychain::NoError)
            throw Error(unavailable(job.errorString()));
    }

    void remove(const QString& key) override
    {
        QKeychain::DeletePasswordJob job(APP_NAME);
        job.setKey(key);
        run_job(job);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
            throw Error(unavailable(job.errorString()));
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
