#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QMap>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/json.h"
#include "extract/task_config.h"
#include "support/task_document.h"
#include "support/temp_dir.h"

namespace lumivale::test {

// A field rule record for task documents.
inline Json field(const QString& name, const QString& mode = QStringLiteral("title"),
                  const QString& expression = QString(), const QString& condition = QStringLiteral("change"),
                  const QString& operand = QString(), bool enabled = true)
{
    return Json::object({{QStringLiteral("name"), name},
                         {QStringLiteral("mode"), mode},
                         {QStringLiteral("expression"), expression},
                         {QStringLiteral("condition"), condition},
                         {QStringLiteral("operand"), operand},
                         {QStringLiteral("enabled"), enabled}});
}

// A validated task document; `options` override the defaults.
inline Json task(const std::vector<QString>& inputs, const QString& output, std::vector<Json> fields,
                 const Json& options = Json::object(), bool recursive = false, bool preserve = false)
{
    return task_document(QStringList(inputs.begin(), inputs.end()), output, std::move(fields), options, recursive,
                         preserve);
}

// Gives every test its own empty preferences store.
class WindowTest : public ::testing::Test
{
protected:
    // Set before any member of a derived fixture (a window) opens the store.
    WindowTest()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
#ifdef Q_OS_WIN
        // The registry has no folder of its own per test: the key is emptied for the test and the
        // values it held come back afterwards (the suite's tests run one at a time on Windows).
        QSettings key(REGISTRY_KEY, QSettings::NativeFormat);
        for (const QString& name : key.allKeys())
            saved_.insert(name, key.value(name));
        key.clear();
        key.sync();
#endif
    }
#ifdef Q_OS_WIN
    ~WindowTest() override
    {
        QSettings key(REGISTRY_KEY, QSettings::NativeFormat);
        key.clear();
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it)
            key.setValue(it.key(), it.value());
        key.sync();
    }
#endif

    // The stored preferences text, as the next start would read it.
    static QString stored_preferences() { return preferences()->value(QStringLiteral("config")).toString(); }
    static void store_preferences(const QVariant& value)
    {
        const std::unique_ptr<QSettings> settings = preferences();
        settings->setValue(QStringLiteral("config"), value);
        settings->sync();
    }

private:
#ifdef Q_OS_WIN
    // Windows keeps the preferences in the registry: read and write that key itself.
    static inline const QString REGISTRY_KEY = QStringLiteral("HKEY_CURRENT_USER\\Software\\TamsoSoftware\\Quennic");
    static std::unique_ptr<QSettings> preferences()
    {
        return std::make_unique<QSettings>(REGISTRY_KEY, QSettings::NativeFormat);
    }
    QMap<QString, QVariant> saved_;
#else
    static std::unique_ptr<QSettings> preferences()
    {
        return std::make_unique<QSettings>(QStringLiteral("TamsoSoftware"), QStringLiteral("Quennic"));
    }
#endif
    TempDir settings_dir_;
};

// Runs `act` on the next modal dialog once it is open (from inside its own event loop).
inline void when_modal(std::function<void(QDialog*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto left = std::make_shared<int>(500);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog && --*left > 0)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            act(dialog);
        else
            ADD_FAILURE() << "no modal dialog opened";
    });
    timer->start();
}

} // namespace lumivale::test
