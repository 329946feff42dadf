#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include "app/error.h"
#include "support/error_of.h"
#include "support/qt_print.h"
#include "ui/dialogs/credential_store.h"

namespace lumivale {
namespace {

// The system's credential store for real. scripts/test.sh runs the tests in a session bus of their
// own with gnome-keyring's Secret Service unlocked and says so in LUMIVALE_SECRET_SERVICE.
TEST(SystemCredentialStore, KeepsASecretInTheSecretService)
{
    // Windows has its credential manager always; Linux needs a Secret Service running.
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("LUMIVALE_SECRET_SERVICE"))
        GTEST_SKIP() << "needs a Secret Service: dbus-run-session with gnome-keyring-daemon --unlock "
                        "--components=secrets (scripts/test.sh starts one)";
#endif
    const std::unique_ptr<CredentialStore> store = system_credential_store();
    ASSERT_EQ(store->unavailable_reason(), QString());
    const QString key = QStringLiteral("测试渠道-%1/password").arg(QUuid::createUuid().toString(QUuid::Id128));
    EXPECT_EQ(store->read(key), std::nullopt);
    store->write(key, QStringLiteral("授权码 p@ss"));
    EXPECT_EQ(store->read(key), std::optional<QString>(QStringLiteral("授权码 p@ss")));
    store->write(key, QStringLiteral("换一个"));
    EXPECT_EQ(store->read(key), std::optional<QString>(QStringLiteral("换一个")));
    store->remove(key);
    EXPECT_EQ(store->read(key), std::nullopt);
    // Removing what is not there is no failure.
    store->remove(key);
}

// Runs in a process of its own that has no session bus (see the next test).
TEST(SystemCredentialStore, ChildWithoutASessionBus)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a Linux desktop's session bus: on Windows secrets go to the system's credential manager";
#endif
    if (qEnvironmentVariableIsEmpty("LUMIVALE_KEYCHAIN_CHILD"))
        GTEST_SKIP() << "started by WithoutASessionBusNothingIsKept in a process without a session bus";
    const std::unique_ptr<CredentialStore> store = system_credential_store();
    const QString reason = store->unavailable_reason();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("系统凭据存储不可用："))) << reason.toStdString();
    // QtKeychain's own English ("Cannot autolaunch D-Bus ...") is replaced by what to do, and its number.
    EXPECT_EQ(reason, QStringLiteral("系统凭据存储不可用：凭据存储服务没有响应；Linux 桌面需要运行会话总线和密钥环"
                                     "（如 GNOME 密钥环），也可以在渠道中改用 ${变量名} 引用环境变量（QtKeychain 7）"));
    const QString key = QStringLiteral("测试渠道/url");
    EXPECT_EQ(test::error_of([&] { store->write(key, QStringLiteral("https://a.cn/?key=S3cretT0ken")); }), reason);
    EXPECT_EQ(test::error_of([&] { store->read(key); }), reason);
    // No plain-text fallback: the secret is in no file of the configuration or home folders.
    for (const char* folder : {"XDG_CONFIG_HOME", "HOME"}) {
        QDirIterator files(qEnvironmentVariable(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            EXPECT_FALSE(file.readAll().contains("S3cretT0ken")) << file.fileName().toStdString();
        }
    }
}

// Where no session bus answers (a Linux desktop without one), QtKeychain's jobs fail and the
// store says what to do in Chinese; nothing falls back to a file.
TEST(SystemCredentialStore, WithoutASessionBusNothingIsKept)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a Linux desktop's session bus: on Windows secrets go to the system's credential manager";
#endif
    if (!qEnvironmentVariableIsEmpty("LUMIVALE_KEYCHAIN_CHILD"))
        GTEST_SKIP() << "the child itself";
    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "LUMIVALE_SECRET_SERVICE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LUMIVALE_KEYCHAIN_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SystemCredentialStore.ChildWithoutASessionBus")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}

} // namespace
} // namespace lumivale
