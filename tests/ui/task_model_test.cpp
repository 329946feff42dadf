#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.h"
#include "app/json.h"
#include "extract/task_config.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "ui/dialogs/task_model.h"
#include "window_support.h"

namespace lumivale {
namespace {

using test::field;
using test::task;

// Every `changed` of a model, in order.
struct Changes
{
    explicit Changes(TaskModel& model)
    {
        QObject::connect(&model, &TaskModel::changed, [this](TaskParts parts) { seen.push_back(parts); });
    }
    std::vector<TaskParts> seen;
};

TEST(TaskModel, StartsAsTheDefaultTask)
{
    const TaskModel model;
    EXPECT_EQ(model.options(), DEFAULT_OPTIONS());
    EXPECT_EQ(model.current_options(), DEFAULT_OPTIONS());
    ASSERT_EQ(model.fields().size(), 1u);
    EXPECT_EQ(model.fields()[0].name, QStringLiteral("页面标题"));
    EXPECT_EQ(model.sources_text(), QString());
    EXPECT_EQ(model.output_folder(), QString());
    EXPECT_EQ(model.channels(), Json::array());
    EXPECT_FALSE(model.locked());
}

// Each edit names the part it touched, once; writing what the task already holds says nothing,
// so a control that writes back what it was shown ends the round there.
TEST(TaskModel, EveryChangeNamesItsPartAndNoChangeStaysQuiet)
{
    struct Case
    {
        const char* name;
        std::function<void(TaskModel&)> edit;
        std::vector<TaskParts> expected;
    };
    const Case cases[] = {
        {"sources", [](TaskModel& m) { m.set_sources_text(QStringLiteral("a")); }, {TaskPart::Sources}},
        {"same sources", [](TaskModel& m) { m.set_sources_text(QString()); }, {}},
        {"inputs", [](TaskModel& m) { m.set_inputs({QStringLiteral("a")}); }, {TaskPart::Sources}},
        {"output", [](TaskModel& m) { m.set_output_text(QStringLiteral("/out")); }, {TaskPart::Output}},
        {"structure", [](TaskModel& m) { m.set_structure(true, false); }, {TaskPart::Structure}},
        {"preserve alone", [](TaskModel& m) { m.set_structure(false, true); }, {}},
        {"interval", [](TaskModel& m) { m.set_interval(90); }, {TaskPart::Options}},
        {"same interval", [](TaskModel& m) { m.set_interval(60); }, {}},
        {"once", [](TaskModel& m) { m.set_once(true); }, {TaskPart::Options}},
        {"desktop", [](TaskModel& m) { m.set_desktop(false); }, {TaskPart::Options}},
        {"sound", [](TaskModel& m) { m.set_sound(false); }, {TaskPart::Options}},
        {"same sound", [](TaskModel& m) { m.set_sound(true); }, {}},
        {"options", [](TaskModel& m) { m.set_options(DEFAULT_OPTIONS()); }, {TaskPart::Options}},
        {"channels", [](TaskModel& m) { m.set_channels(Json::array()); }, {TaskPart::Channels}},
        {"fields", [](TaskModel& m) { m.set_fields({}); }, {TaskPart::Fields}},
        {"untick", [](TaskModel& m) { m.set_field_enabled(0, false); }, {TaskPart::Fields}},
        {"tick a ticked field", [](TaskModel& m) { m.set_field_enabled(0, true); }, {}},
        {"tick beyond the list", [](TaskModel& m) { m.set_field_enabled(1, false); }, {}},
        {"a whole task",
         [](TaskModel& m) {
             m.apply_config(task({QStringLiteral("a")}, QStringLiteral("/out"), {field(QStringLiteral("价格"))}));
         },
         {ALL_TASK_PARTS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskModel model;
        Changes changes(model);
        c.edit(model);
        EXPECT_EQ(changes.seen, c.expected);
    }
}

TEST(TaskModel, SwitchesOverrideTheOptionsAndSourcesKeepOneEntryEach)
{
    TaskModel model;
    model.set_interval(120);
    model.set_once(true);
    model.set_desktop(false);
    model.set_sound(false);
    EXPECT_EQ(model.options(), DEFAULT_OPTIONS()) << "the advanced options stay as accepted";
    const Json current = model.current_options();
    EXPECT_EQ(current[option_key::INTERVAL].as_int64(), 120);
    EXPECT_TRUE(current[option_key::ONCE].as_bool());
    EXPECT_FALSE(current[option_key::DESKTOP].as_bool());
    EXPECT_FALSE(current[option_key::SOUND].as_bool());
    EXPECT_EQ(model.config()[config_key::OPTIONS], current);

    model.set_inputs({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(model.sources_text(), QStringLiteral("[\"a\", \"b\"]"));
    EXPECT_EQ(model.inputs(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    model.set_inputs({QStringLiteral("a"), QStringLiteral("a")});
    EXPECT_EQ(model.sources_text(), QStringLiteral("a"));
    model.set_sources_text(QStringLiteral("[\"a\", 1]"));
    EXPECT_THROW(model.inputs(), Error);
    EXPECT_THROW(model.config(), Error);

    model.set_structure(true, true);
    EXPECT_TRUE(model.recursive() && model.preserve());
    model.set_structure(false, true);
    EXPECT_FALSE(model.recursive() || model.preserve()) << "the structure goes with the recursion";
}

TEST(TaskModel, ATaskGoesInWholeAndComesOutAsItWent)
{
    Json original =
        task({QStringLiteral("https://www.example.com/a"), QStringLiteral("D:\\b.txt"),
              QStringLiteral("https://www.example.com/a")},
             QStringLiteral("D:\\out"),
             {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".p"), QStringLiteral("le"),
                    QStringLiteral("99")),
              field(QStringLiteral("库存"), QStringLiteral("keyword"), QStringLiteral("库存"), QStringLiteral("change"),
                    QString(), false)},
             Json::object({{QStringLiteral("interval"), 90}, {QStringLiteral("sound"), false}}), true, true);
    TaskModel model;
    model.apply_config(original);
    EXPECT_EQ(model.interval(), 90);
    EXPECT_FALSE(model.sound());
    EXPECT_TRUE(model.preserve());
    ASSERT_EQ(model.fields().size(), 2u);
    EXPECT_FALSE(model.fields()[1].enabled);
    // Repeated sources are dropped on the way in, as the sources line shows them.
    original.find(config_key::INPUTS)->items().pop_back();
    EXPECT_EQ(model.config(), original);

    const Json before = model.config();
    Changes changes(model);
    Json broken = original;
    broken.find(config_key::FIELDS)->items()[0].insert(QStringLiteral("colour"), QStringLiteral("红"));
    broken.find(config_key::OUTPUT)->operator=(Json(QStringLiteral("/elsewhere")));
    EXPECT_THROW(model.apply_config(broken), Error);
    EXPECT_EQ(model.config(), before) << "a task that does not read leaves the task as it was";
    EXPECT_TRUE(changes.seen.empty());
}

TEST(TaskModel, OutputFolderIsTheUsableFormOfTheLine)
{
    const test::ScopedEnv root("LUMIVALE_TEST_RECORDS", QByteArray("/data"));
    TaskModel model;
    for (const QString& blank : {QString(), QStringLiteral("   ")}) {
        model.set_output_text(blank);
        EXPECT_EQ(model.output_folder(), QString());
    }
    model.set_output_text(QStringLiteral(" \"${LUMIVALE_TEST_RECORDS}/记录\" "));
    EXPECT_EQ(model.output_folder(), QStringLiteral("/data/记录"));
    EXPECT_EQ(model.config()[config_key::OUTPUT].as_string(), QStringLiteral("${LUMIVALE_TEST_RECORDS}/记录"))
        << "the task keeps the reference";
}

TEST(TaskModel, LockSaysOnceWhenItTurns)
{
    TaskModel model;
    std::vector<bool> seen;
    QObject::connect(&model, &TaskModel::locked_changed, [&seen](bool locked) { seen.push_back(locked); });
    model.set_locked(true);
    model.set_locked(true);
    model.set_locked(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace lumivale
