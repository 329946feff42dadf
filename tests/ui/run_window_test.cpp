#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include "app/clock.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/monitor_worker.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/dialogs/credential_store.h"
#include "ui/main/main_window.h"
#include "ui/main/run_control.h"
#include "ui/dialogs/task_model.h"
#include "window_controls.h"
#include "window_support.h"

namespace lumivale {
namespace {

using test::field;
using test::task;

QByteArray page(const QByteArray& price)
{
    return "<html><head><title>商品</title></head><body><span class=\"price\">" + price + "</span></body></html>";
}

// Loopback only: no proxy of the machine may answer for 127.0.0.1.
Json run_options(bool once = false)
{
    return Json::object({{QStringLiteral("once"), once},
                         {QStringLiteral("interval"), 5},
                         {QStringLiteral("host_gap"), 0},
                         {QStringLiteral("retries"), 0},
                         {QStringLiteral("use_system_proxy"), false}});
}

// Time for a worker under test: a wait of the countdown parks until the test lets it pass, and a
// wait that passes moves the clock forward by its length instead of sleeping. So a run is
// certainly between two rounds while the test looks at the window, and the next round comes
// exactly when the test says.
class GateClock final : public Clock
{
public:
    double now() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_clock().now() + offset_;
    }
    double wall() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_clock().wall() + offset_;
    }
    // Not gated: only the rounds' waits are.
    bool wait(double seconds, Wakeup& wakeup) const override { return wakeup.take(seconds); }
    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (seconds > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!open_ && allowed_ == 0) {
                ++parks_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_ || allowed_ > 0; });
            }
            if (!open_)
                --allowed_;
            offset_ += seconds;
        }
        return stop && stop->is_set();
    }
    // How many times a wait has parked so far.
    int parks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return parks_;
    }
    // Lets the next `count` waits pass.
    void allow(int count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ += count;
        changed_.notify_all();
    }
    // Lets every wait pass from now on.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int parks_ = 0;
    mutable int allowed_ = 0;
    mutable double offset_ = 0;
    bool open_ = false;
};

class RunWindowTest : public test::WindowTest
{
protected:
    void SetUp() override { window.show(); }
    void TearDown() override
    {
        gate.open();
        window.hide();
    }

    bool wait_for(const std::function<bool()>& condition, int ms = 30000) { return QTest::qWaitFor(condition, ms); }
    // The run's worker; null once the end of the run has been handled and the worker released.
    MonitorWorker* worker() const { return window.findChild<MonitorWorker*>(); }

    GateClock gate;
    test::HttpServer server;
    test::TempDir temp;
    int sounds = 0;
    MainWindow window{WindowServices{&gate, [this] { ++sounds; }, nullptr}};
    const test::WindowControls w{window};
};

TEST_F(RunWindowTest, RealRunShowsProgressLogAndAChangeThenStops)
{
    server.sequence("/item", {test::HttpReply::html(page("120")), test::HttpReply::html(page("90"))});
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options(), true, true));
    ASSERT_TRUE(w.preserve->isEnabled());
    w.start_button->click();
    ASSERT_NE(worker(), nullptr);
    EXPECT_FALSE(w.start_button->isEnabled());
    EXPECT_EQ(w.start_button->text(), QStringLiteral("处理中"));
    EXPECT_TRUE(w.stop_button->isEnabled());
    EXPECT_FALSE(w.preserve->isEnabled()) << "locked during a run, recursion ticked or not";
    EXPECT_FALSE(w.source->isEnabled());
    EXPECT_EQ(parse_json(stored_preferences())[QStringLiteral("inputs")].items()[0].as_string(),
              server.url(QStringLiteral("/item")))
        << "the preferences hold the task being started";

    // Round one records the baseline and waits for the next round.
    ASSERT_TRUE(wait_for([&] { return w.status->text() == QStringLiteral("等待 5s"); }));
    EXPECT_EQ(w.progress->text(), QStringLiteral("1 / 1   ·   100%"));
    EXPECT_EQ(w.statistics->text(), QStringLiteral("第 1 轮   |   变化 0   |   失败 0"));
    ASSERT_TRUE(wait_for([&] { return w.log->toPlainText().contains(QStringLiteral("第 1 轮完成：1/1")); }));
    EXPECT_EQ(w.notice_center->view()->toPlainText(), QString()) << "a baseline is no notice";

    // The page has changed by round two: the change reaches the log, the list and the popup.
    gate.allow(5);
    ASSERT_TRUE(wait_for([&] { return gate.parks() == 2; }));
    ASSERT_TRUE(
        wait_for([&] { return w.notice_center->view()->toPlainText().contains(QStringLiteral(" | 字段变化 | ")); }));
    EXPECT_TRUE(w.notice_center->view()->toPlainText().contains(QStringLiteral(" | 价格 | 120 → 90 | ")));
    ASSERT_TRUE(wait_for([&] { return w.notice_popup->isVisible(); }));
    EXPECT_EQ(w.notice_popup->message().section(QLatin1Char('\n'), 0, 0), QStringLiteral("收到 1 条提醒"));
    EXPECT_EQ(sounds, 1);
    ASSERT_TRUE(wait_for([&] { return w.status->text() == QStringLiteral("等待 5s"); }));
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("[CHANGE]")));
    EXPECT_EQ(w.statistics->text(), QStringLiteral("第 2 轮   |   变化 1   |   失败 0"));

    w.stop_button->click();
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    EXPECT_FALSE(w.stop_button->isEnabled());
    EXPECT_FALSE(w.start_button->isEnabled());
    gate.open();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
    EXPECT_EQ(w.status->text(), QStringLiteral("已停止"));
    EXPECT_TRUE(w.start_button->isEnabled());
    EXPECT_EQ(w.start_button->text(), QStringLiteral("开始"));
    EXPECT_FALSE(w.stop_button->isEnabled());
    EXPECT_TRUE(w.preserve->isEnabled()) << "available again after the run";
    EXPECT_TRUE(w.source->isEnabled());
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("[INFO] 已请求停止，正在取消排队请求并保存已有记录。")));
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("[INFO] 已停止 | 累计变化 1，失败 0")));
    EXPECT_EQ(w.statistics->text(), QStringLiteral("第 2 轮   |   变化 1   |   失败 0")) << "the last figures stay";
    EXPECT_EQ(server.count("/item"), 2);
}

TEST_F(RunWindowTest, OneRoundEndsByItself)
{
    server.on("/item", test::HttpReply::html(page("120")));
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options(true)));
    w.start_button->click();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
    EXPECT_EQ(w.status->text(), QStringLiteral("本轮完成"));
    EXPECT_EQ(w.progress->text(), QStringLiteral("1 / 1   ·   100%"));
    EXPECT_TRUE(w.start_button->isEnabled());
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("本轮完成 | 累计变化 0，失败 0")));
}

TEST_F(RunWindowTest, CloseDuringARunWaitsForTheWorkerThenCloses)
{
    server.on("/item", test::HttpReply::html(page("120")));
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options()));
    w.start_button->click();
    ASSERT_TRUE(wait_for([&] { return gate.parks() == 1; }));
    ASSERT_TRUE(wait_for([&] { return w.status->text() == QStringLiteral("等待 5s"); }));

    EXPECT_FALSE(window.close()) << "the first request only stops the run";
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    w.test_notice_button->click();
    EXPECT_EQ(sounds, 0) << "no sound once a close is pending";
    EXPECT_FALSE(w.notice_popup->isVisible());
    w.start_button->click();
    EXPECT_TRUE(worker()->isRunning()) << "starting is refused";

    // A second request saves again, shows the stop again and repeats its log line.
    w.status->setText(QStringLiteral("正在收尾"));
    w.interval->setValue(30);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    EXPECT_EQ(parse_json(stored_preferences())[QStringLiteral("options")][QStringLiteral("interval")].as_int64(), 30);
    EXPECT_EQ(w.log->toPlainText().count(QStringLiteral("已请求停止，正在取消排队请求并保存已有记录。")), 2);

    gate.open();
    ASSERT_TRUE(wait_for([&] { return !window.isVisible(); }));
    EXPECT_EQ(worker(), nullptr);
    EXPECT_EQ(w.status->text(), QStringLiteral("已停止"));
    EXPECT_FALSE(w.notice_center->isVisible());
    EXPECT_FALSE(w.notice_popup->isVisible());
    EXPECT_EQ(sounds, 0);
    const Json stored = parse_json(stored_preferences());
    EXPECT_EQ(stored[QStringLiteral("inputs")].items()[0].as_string(), server.url(QStringLiteral("/item")));
}

TEST_F(RunWindowTest, StopBetweenRoundsKeepsTheStopOnTheBadge)
{
    server.on("/item", test::HttpReply::html(page("120")));
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options()));
    w.start_button->click();
    ASSERT_TRUE(wait_for([&] { return w.status->text() == QStringLiteral("等待 5s"); }));
    w.stop_button->click();
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    // Countdowns and states emitted before the stop may still be queued: they must not cover the badge.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    emit worker()->state(QStringLiteral("等待下轮"));
    EXPECT_EQ(w.status->text(), QStringLiteral("停止中"));
    gate.open();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
    EXPECT_EQ(w.status->text(), QStringLiteral("已停止"));
    EXPECT_TRUE(w.start_button->isEnabled());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(RunWindowTest, NothingChangesTheTaskDuringARun)
{
    server.on("/item", test::HttpReply::html(page("120")));
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options()));
    w.start_button->click();
    MonitorWorker* started = worker();
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(window.task().locked());
    const Json before = window.task().config();
    w.start_button->click();
    EXPECT_EQ(window.findChildren<MonitorWorker*>(), QList<MonitorWorker*>{started}) << "a second start is refused";
    // Every way a user has of editing the task: buttons, a double click, the keyboard in a line.
    for (QPushButton* button : {w.add_button, w.edit_button, w.copy_button, w.remove_button, w.load_button,
                                w.advanced_button, w.batch_button, w.output_button})
        button->click();
    w.field_table->cellDoubleClicked(0, 1);
    QTest::keyClicks(w.source, QStringLiteral("x"));
    EXPECT_EQ(window.task().config(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    w.stop_button->click();
    gate.open();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
}

TEST_F(RunWindowTest, AFailedRunShowsItsReasonAndUnlocks)
{
    // A folder that holds no supported file is a task without targets.
    window.task().apply_config(
        task({temp.path()}, temp.file(QStringLiteral("out")), {field(QStringLiteral("标题"))}, run_options()));
    w.start_button->click();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
    EXPECT_EQ(w.status->text(), QStringLiteral("任务失败"));
    EXPECT_TRUE(w.start_button->isEnabled());
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("[ERROR] 监测终止：")));
    // It failed at once, in front of the user who started it: no notice that watching stopped.
    EXPECT_FALSE(w.notice_popup->isVisible());
    EXPECT_EQ(sounds, 0);
}

// The output folder goes while the run waits between rounds: the next round ends it as a failed save.
TEST_F(RunWindowTest, AVanishedOutputFolderShowsAsAFailedSave)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows refuses to remove a folder while the run holds its database, log and lock open";
#endif
    server.on("/item", test::HttpReply::html(page("120")));
    const QString output = temp.file(QStringLiteral("out"));
    window.task().apply_config(task({server.url(QStringLiteral("/item"))}, output,
                                    {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                                    run_options()));
    w.start_button->click();
    ASSERT_TRUE(wait_for([&] { return gate.parks() == 1; }));
    ASSERT_TRUE(QDir(output).removeRecursively());
    gate.open();
    ASSERT_TRUE(wait_for([&] { return worker() == nullptr; }));
    EXPECT_EQ(w.status->text(), QStringLiteral("保存失败"));
    EXPECT_TRUE(w.start_button->isEnabled());
    // The database went with the folder: nothing is promised from it.
    const QString failure = QStringLiteral("记录保存失败：保存目录已被移动或删除（") +
                            QDir::toNativeSeparators(output) + QStringLiteral("），请放回原处或选择其他保存目录");
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("[ERROR] ") + failure + QLatin1Char('\n')));
    // It had been watching: a user who is away learns that it stopped, with a sound.
    EXPECT_TRUE(w.notice_popup->isVisible());
    EXPECT_EQ(w.notice_popup->message(), QStringLiteral("监测已停止：") + failure);
    EXPECT_EQ(sounds, 1);
    EXPECT_FALSE(QFileInfo::exists(output));
}

// The run control alone on a task of its own: it runs the task, reports the run through its
// signals and refuses a start while a worker exists or a close is pending.
class RunRoomTest : public test::WindowTest
{
protected:
    RunRoomTest()
    {
        run.set_worker_clock(&gate);
        QObject::connect(&run, &RunControl::starting, [this] { ++starts; });
        QObject::connect(&run, &RunControl::running_changed, [this](bool on) { running.push_back(on); });
        QObject::connect(&run, &RunControl::status_changed, [this](const QString& text) { status = text; });
        QObject::connect(&run, &RunControl::progress, [this](int done, int total, int round_no, int, int) {
            figures = {done, total, round_no};
        });
        QObject::connect(&run, &RunControl::log_lines, [this](const std::vector<LogItem>& items) {
            for (const LogItem& item : items)
                lines << item.message;
        });
    }
    ~RunRoomTest() override { gate.open(); }

    int workers() const { return int(window.findChildren<MonitorWorker*>().size()); }

    GateClock gate;
    test::HttpServer server;
    test::TempDir temp;
    TaskModel model;
    std::unique_ptr<CredentialStore> credentials = system_credential_store();
    QWidget window;
    RunControl run{model, *credentials, nullptr, &window};
    int starts = 0;
    std::vector<bool> running;
    QString status;
    std::vector<int> figures;
    QStringList lines;
};

TEST_F(RunRoomTest, RunsItsTaskAndRefusesASecondStart)
{
    server.on("/item", test::HttpReply::html(page("120")));
    model.apply_config(task({server.url(QStringLiteral("/item"))}, temp.file(QStringLiteral("out")),
                            {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"))},
                            run_options()));
    run.start_monitor();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(running, std::vector<bool>{true});
    run.start_monitor();
    EXPECT_EQ(workers(), 1) << "a second start is refused";
    EXPECT_EQ(starts, 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return status == QStringLiteral("等待 5s"); }, 30000));
    EXPECT_EQ(figures, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(run.hold_close()) << "a run holds the close";
    EXPECT_EQ(status, QStringLiteral("停止中"));
    run.start_monitor();
    EXPECT_EQ(workers(), 1) << "no start once a close is pending";

    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return workers() == 0; }, 30000));
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    EXPECT_EQ(status, QStringLiteral("已停止"));
    EXPECT_TRUE(lines.contains(QStringLiteral("已请求停止，正在取消排队请求并保存已有记录。")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& line) { return line.startsWith(QStringLiteral("第 1 轮完成：1/1")); }));
    EXPECT_FALSE(run.hold_close()) << "an idle run control lets the window close";
}

} // namespace
} // namespace lumivale
