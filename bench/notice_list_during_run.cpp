// How long the notification list takes to open (the click to its first painted text) while a run
// checks 2,000 loopback pages 16 at a time, against the same list opened once the run has stopped.
// A tenth of the pages change every two seconds, so the run records changes and raises notices the
// whole time; the list is full (200 lines) before the first measurement. Run it on a display (scripts/bench.sh starts
// an Xvfb for it).
//
//   notice_list_during_run [--targets N] [--samples N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include "app/json.h"
#include "engine/monitor_worker.h"
#include "extract/task_config.h"
#include "event_loop.h"
#include "page_server.h"
#include "ui/dialogs/notification_center.h"
#include "ui/main/main_window.h"

using lumivale::Json;
using lumivale::MainWindow;
using lumivale::MonitorWorker;
using lumivale::NotificationCenter;
using lumivale::bench::median;
using lumivale::bench::PageServer;
using lumivale::bench::run_until;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "notice_list_during_run: %s\n", what);
    std::exit(1);
}

// Notes the first paint of a widget after it was armed.
class PaintWatch final : public QObject
{
public:
    bool painted = false;
    QEventLoop* loop = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            if (loop)
                loop->quit();
        }
        return QObject::eventFilter(watched, event);
    }
};

void wait_until(const std::function<bool()>& done, int limit_ms, const char* what)
{
    if (!run_until(done, limit_ms))
        fail(what);
}

// Clicks "通知记录" and returns the milliseconds to the list's first painted text; hides it again.
double open_list(QPushButton* button, NotificationCenter* center)
{
    PaintWatch watch;
    QEventLoop loop;
    watch.loop = &loop;
    center->view()->viewport()->installEventFilter(&watch);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(30000);
    QElapsedTimer timer;
    timer.start();
    button->click();
    if (!watch.painted)
        loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!watch.painted)
        fail("the list never painted");
    center->view()->viewport()->removeEventFilter(&watch);
    center->hide();
    wait_until([&] { return !center->isVisible(); }, 5000, "the list did not hide");
    return ms;
}

// CPU seconds the calling thread has used.
double thread_cpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    int targets = 2000;
    int samples = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--targets"))
            targets = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::atoi(argv[i + 1]);
    }
    // Forked before any thread starts.
    PageServer server(targets);

    QApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        fail("no temporary folder");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath(QStringLiteral("settings")));
    QFile list(root.filePath(QStringLiteral("targets.txt")));
    if (!list.open(QIODevice::WriteOnly))
        fail("cannot write the target list");
    for (int i = 0; i < targets; ++i)
        list.write("http://127.0.0.1:" + QByteArray::number(server.port()) + "/item/" + QByteArray::number(i) + "\n");
    list.close();

    MainWindow window{lumivale::WindowServices{nullptr, [] {}, nullptr}};
    window.task().apply_config(lumivale::validate_config(Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json::array({list.fileName()})},
         {QStringLiteral("output"), root.filePath(QStringLiteral("out"))},
         {QStringLiteral("options"), Json::object({{QStringLiteral("interval"), 5},
                                                   {QStringLiteral("workers"), 16},
                                                   {QStringLiteral("host_gap"), 0},
                                                   {QStringLiteral("retries"), 0},
                                                   {QStringLiteral("cooldown"), 0},
                                                   {QStringLiteral("use_system_proxy"), false}})},
         {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), QStringLiteral("价格")},
                                                               {QStringLiteral("mode"), QStringLiteral("css")},
                                                               {QStringLiteral("expression"), QStringLiteral("#price")},
                                                               {QStringLiteral("id"), QStringLiteral("price")}})})}})));
    window.resize(1280, 720);
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("notifications_button"));
    auto* start = window.findChild<QPushButton*>(QStringLiteral("start_button"));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("stop_button"));
    auto* progress = window.findChild<QProgressBar*>(QStringLiteral("progress"));
    auto* center = window.findChild<NotificationCenter*>();
    if (!button || !start || !stop || !progress || !center)
        fail("the window lacks the notification list, its button, the start or stop button or the progress bar");
    // A run lasts while its worker exists: the window lets it go once the run's end is handled.
    const auto running = [&window] { return window.findChild<MonitorWorker*>() != nullptr; };
    wait_until([&] { return window.isVisible(); }, 10000, "the window did not show");
    QCoreApplication::processEvents();

    // A tenth of the pages change every two seconds, a different tenth each time.
    int next_change = 0;
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        for (int k = 0; k < targets / 10; ++k)
            server.change((next_change + k * 10) % targets);
        ++next_change;
    });
    changes.start(2000);

    const long long requests_before = server.requests();
    const double cpu_before = thread_cpu();
    start->click();
    wait_until(running, 10000, "the run did not start");
    // Measured only once the list is full (after the first changed round) and only while a round is
    // under way (some of its checks done, not all).
    std::vector<double> during;
    QElapsedTimer clock;
    clock.start();
    while (int(during.size()) < samples) {
        if (clock.elapsed() > 300000)
            fail("no round under way to measure in five minutes");
        wait_until([&, since = clock.elapsed()] { return clock.elapsed() >= since + 10; }, 1000, "");
        const int value = progress->value();
        if (center->view()->document()->blockCount() >= NotificationCenter::MAX_LINES && value > 2 && value < 90) {
            during.push_back(open_list(button, center));
            // Spread over the rounds rather than all in one.
            wait_until([&, since = clock.elapsed()] { return clock.elapsed() > since + 150; }, 1000, "");
        }
    }
    stop->click();
    wait_until([&] { return !running(); }, 60000, "the run did not stop");
    // What the window's thread spent on the run's log lines, notices and progress (and on the
    // openings measured), per check.
    const double window_cpu = thread_cpu() - cpu_before;
    const long long requests = server.requests() - requests_before;
    changes.stop();

    std::vector<double> idle;
    for (int i = 0; i < samples; ++i)
        idle.push_back(open_list(button, center));

    std::printf("notification list opened %d times each, list of %d lines; %lld pages served during the run\n", samples,
                center->view()->document()->blockCount(), requests);
    std::printf("%-22s %10s %10s %10s\n", "when", "median ms", "min ms", "max ms");
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "during a round", median(during),
                *std::min_element(during.begin(), during.end()), *std::max_element(during.begin(), during.end()));
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "after the run (idle)", median(idle),
                *std::min_element(idle.begin(), idle.end()), *std::max_element(idle.begin(), idle.end()));
    std::printf("opening during a round takes %.2fx the idle time by the median\n", median(during) / median(idle));
    std::printf("the window's thread used %.1f ms of CPU during the run, %.3f ms per check\n", 1000 * window_cpu,
                1000 * window_cpu / double(std::max(1LL, requests)));
    window.close();
    return 0;
}
