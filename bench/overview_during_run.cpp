// The target overview over a large task: 10,000 loopback pages (a list file of addresses) with five
// fields, checked once before anything is measured. It prints
//   1. how long the window takes from its creation to its first painted rows, idle and while a
//      run checks the pages 16 at a time (a tenth of them changing every two seconds);
//   2. what each refresh during that run costs the window's thread: the queued result's handling
//      (the model updated in place) and the repaint that follows it, and the longest single event
//      the window's thread handled while the overview was open;
//   3. how long `lumivale-cli status` takes to print every row, as a table and as JSON lines.
// Run it on a display (scripts/bench.sh starts an Xvfb for it).
//
//   overview_during_run --cli PATH [--targets N] [--samples N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/target_overview.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"
#include "event_loop.h"
#include "page_server.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/overview_model.h"
#include "ui/dialogs/task_model.h"
#include "ui/main/style.h"
#include "ui/shell/app_style.h"
#include "ui/shell/gui_startup.h"

using lumivale::Json;
using lumivale::MonitorWorker;
using lumivale::OverviewDialog;
using lumivale::UiBus;
using lumivale::bench::median;
using lumivale::bench::PageServer;
using lumivale::bench::run_until;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "overview_during_run: %s\n", what);
    std::exit(1);
}

// Times every event the window's thread handles; for the dialog under watch it keeps the queued
// calls' and the repaints' durations apart.
class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool outer = depth_++ == 0;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        --depth_;
        if (outer && watched) {
            longest = std::max(longest, ms);
            const bool call = event->type() == QEvent::MetaCall;
            if (receiver == watched && (call || event->type() == QEvent::UpdateRequest)) {
                (call ? calls : repaints).push_back(ms);
                // Refreshes come seconds apart; what the dialog handles within moments is one's.
                if (!clock_.isValid() || clock_.elapsed() > 300)
                    refreshes.push_back(0);
                refreshes.back() += ms;
                clock_.start();
            }
        }
        return handled;
    }

    QObject* watched = nullptr;
    std::vector<double> calls;
    std::vector<double> repaints;
    // The dialog's queued calls and repaints of each refresh, summed.
    std::vector<double> refreshes;
    double longest = 0;

private:
    int depth_ = 0;
    QElapsedTimer clock_;
};

void wait_until(const std::function<bool()>& done, int limit_ms, const char* what)
{
    if (!run_until(done, limit_ms))
        fail(what);
}

// Notes the first paint of the table's viewport once it holds rows.
class RowsPainted final : public QObject
{
public:
    explicit RowsPainted(OverviewDialog& dialog) : dialog_(dialog) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool result = QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Paint && dialog_.model().rowCount() > 0)
            painted = true;
        return result;
    }

private:
    OverviewDialog& dialog_;
};

// Opens the overview and returns the milliseconds from its creation to its first painted rows.
// `task` is locked while a run uses it.
double open_overview(const lumivale::TaskModel& task, std::unique_ptr<OverviewDialog>* kept = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    auto dialog = std::make_unique<OverviewDialog>(task);
    // The look of the program: its dialogs take the main window's style sheet.
    dialog->setStyleSheet(lumivale::app_stylesheet());
    dialog->resize(1280, 720);
    RowsPainted watch(*dialog);
    dialog->table()->viewport()->installEventFilter(&watch);
    dialog->show();
    wait_until([&] { return watch.painted; }, 60000, "the overview never painted its rows");
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    dialog->table()->viewport()->removeEventFilter(&watch);
    wait_until([&] { return !dialog->busy(); }, 60000, "the overview's read did not end");
    if (kept)
        *kept = std::move(dialog);
    return ms;
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void print_row(const char* what, const std::vector<double>& values)
{
    std::printf("%-40s %6zu %10.1f %10.1f\n", what, values.size(), median(values), maximum(values));
}

// Runs lumivale-cli status and returns its wall time in milliseconds; checks the number of lines.
double time_status(const QString& cli, const QStringList& arguments, int lines)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(cli, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        fail("lumivale-cli status failed");
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.readAllStandardOutput().count('\n') != lines)
        fail("lumivale-cli status printed another number of rows");
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    int targets = 10000;
    int samples = 5;
    QString cli;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--targets"))
            targets = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cli"))
            cli = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (cli.isEmpty())
        fail("--cli PATH names the lumivale-cli to time");
    // Forked before any thread starts; small pages keep a round of ten thousand short.
    PageServer server(targets, 2, 3000);

    TimedApplication app(argc, argv);
    // The program's style and font, so the table paints as it does for a user.
    QApplication::setStyle(lumivale::make_app_style());
    QFont::insertSubstitutions(lumivale::font_family(), lumivale::font_fallbacks());
    QApplication::setFont(QFont(lumivale::font_family(), lumivale::font_point_size(1040)));
    QTemporaryDir root;
    if (!root.isValid())
        fail("no temporary folder");
    QFile list(root.filePath(QStringLiteral("targets.txt")));
    if (!list.open(QIODevice::WriteOnly))
        fail("cannot write the target list");
    for (int i = 0; i < targets; ++i)
        list.write("http://127.0.0.1:" + QByteArray::number(server.port()) + "/item/" + QByteArray::number(i) + "\n");
    list.close();

    const auto field = [](const char* id, const char* name, const char* mode, const char* expression) {
        return Json::object({{QStringLiteral("name"), QString::fromUtf8(name)},
                             {QStringLiteral("mode"), QString::fromUtf8(mode)},
                             {QStringLiteral("expression"), QString::fromUtf8(expression)},
                             {QStringLiteral("id"), QString::fromUtf8(id)}});
    };
    Json config = lumivale::validate_config(Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json::array({list.fileName()})},
         {QStringLiteral("output"), root.filePath(QStringLiteral("out"))},
         {QStringLiteral("options"), Json::object({{QStringLiteral("interval"), 5},
                                                   {QStringLiteral("once"), true},
                                                   {QStringLiteral("workers"), 16},
                                                   {QStringLiteral("host_gap"), 0},
                                                   {QStringLiteral("retries"), 0},
                                                   {QStringLiteral("cooldown"), 0},
                                                   {QStringLiteral("use_system_proxy"), false}})},
         {QStringLiteral("fields"),
          Json::array({field("price", "价格", "css", "#price"), field("title", "标题", "title", ""),
                       field("buy", "购买区", "css", ".buy"), field("raw", "价格原文", "regex", "id=\"price\">([^<]*)"),
                       field("name", "推荐商品", "css", "title")})}}));
    const QString task_file = root.filePath(QStringLiteral("task.pq-config.json"));
    {
        QFile file(task_file);
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write the task file");
        file.write(lumivale::json_line(config).toUtf8());
    }

    UiBus bus;
    // Drained now and then so the bus never holds more than it keeps.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&bus] {
        while (bus.take_log())
            ;
        while (bus.take_alert())
            ;
    });
    drain.start(150);

    // Every target checked once: the overview has values, failures and times to show.
    QElapsedTimer first_round;
    first_round.start();
    {
        MonitorWorker worker(config, bus);
        worker.start();
        wait_until([&] { return worker.isFinished(); }, 600000, "the first round did not end");
    }
    std::printf("%d targets with 5 fields, first round checked in %.1f s\n", targets,
                double(first_round.elapsed()) / 1000);

    // The reader's stages on this thread, for where the opening's time goes.
    std::vector<double> stages[4];
    for (int i = 0; i < samples; ++i) {
        lumivale::StopFlag stop;
        QElapsedTimer stage;
        stage.start();
        const lumivale::OverviewTask task = lumivale::overview_task(config);
        auto sources = std::make_shared<const std::vector<Json>>(lumivale::overview_sources(task, stop));
        stages[0].push_back(double(stage.nsecsElapsed()) / 1e6);
        stage.restart();
        std::vector<lumivale::OverviewRow> rows = lumivale::read_overview(task, *sources, true, stop);
        stages[1].push_back(double(stage.nsecsElapsed()) / 1e6);
        stage.restart();
        auto snapshot = lumivale::make_snapshot(task, std::move(rows), sources, {}, nullptr);
        stages[2].push_back(double(stage.nsecsElapsed()) / 1e6);
        stage.restart();
        lumivale::display_order(*snapshot, lumivale::OverviewView(), 0);
        stages[3].push_back(double(stage.nsecsElapsed()) / 1e6);
    }

    // The overview opens from the main window, which has loaded the fonts and the style sheet
    // already: a window with Chinese text in the same look stands in for it.
    QWidget window;
    window.setStyleSheet(lumivale::app_stylesheet());
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("监测来源 · 保存目录 · 进度及日志")));
    layout->addWidget(new QPushButton(QStringLiteral("目标总览")));
    window.show();
    wait_until([&] { return window.isVisible(); }, 10000, "the stand-in window did not show");
    QCoreApplication::processEvents();

    lumivale::TaskModel idle_task;
    idle_task.apply_config(config);
    std::vector<double> idle;
    for (int i = 0; i < samples; ++i)
        idle.push_back(open_overview(idle_task));

    std::vector<double> table_status;
    std::vector<double> json_status;
    for (int i = 0; i < samples; ++i) {
        table_status.push_back(time_status(cli, {QStringLiteral("status"), task_file}, targets + 1));
        json_status.push_back(
            time_status(cli, {QStringLiteral("status"), task_file, QStringLiteral("--json")}, targets));
    }

    // A run that goes on: rounds five seconds apart, a tenth of the pages changing every two seconds.
    Json repeating = config;
    Json options = repeating[QStringLiteral("options")];
    options.insert(QStringLiteral("once"), false);
    repeating.insert(QStringLiteral("options"), options);
    int next_change = 0;
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        for (int k = 0; k < targets / 10; ++k)
            server.change((next_change + k * 10) % targets);
        ++next_change;
    });
    changes.start(2000);
    MonitorWorker worker(repeating, bus);
    worker.start();
    lumivale::TaskModel running_task;
    running_task.apply_config(repeating);
    running_task.set_locked(true);
    const long long requests_before = server.requests();

    std::vector<double> during;
    for (int i = 0; i < samples; ++i)
        during.push_back(open_overview(running_task));

    // Refreshes of one open overview while the run goes on.
    std::unique_ptr<OverviewDialog> dialog;
    open_overview(running_task, &dialog);
    int refreshes = 0;
    QObject::connect(dialog.get(), &OverviewDialog::refreshed, [&refreshes] { ++refreshes; });
    app.watched = dialog.get();
    const int wanted = std::max(10, samples * 3);
    wait_until([&] { return refreshes >= wanted; }, 600000, "the overview did not refresh during the run");
    app.watched = nullptr;
    const long long requests = server.requests() - requests_before;
    worker.stop();
    wait_until([&] { return worker.isFinished(); }, 60000, "the run did not stop");
    changes.stop();

    std::printf("%-40s %6s %10s %10s\n", "", "count", "median ms", "max ms");
    print_row("reader: discovering the sources", stages[0]);
    print_row("reader: reading the database", stages[1]);
    print_row("reader: the snapshot and its changes", stages[2]);
    print_row("reader: the order shown", stages[3]);
    print_row("first rows painted, idle (goal 300)", idle);
    print_row("first rows painted, during the run", during);
    print_row("one queued call of the dialog", app.calls);
    print_row("one repaint of the dialog", app.repaints);
    print_row("a refresh: its calls and repaint (goal 16)", app.refreshes);
    std::printf("%-40s %6s %10s %10.1f\n", "longest event of the window's thread", "", "", app.longest);
    print_row("lumivale-cli status, table (goal 1000)", table_status);
    print_row("lumivale-cli status --json (goal 1000)", json_status);
    std::printf("%d refreshes seen during the run; %lld pages served meanwhile\n", refreshes, requests);
    dialog.reset();
    return 0;
}
