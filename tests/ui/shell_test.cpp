#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/app_paths.h"
#include "ui/shell/crash_log.h"
#include "app/error.h"
#include "app/platform_paths.h"
#include "ui/shell/gui_crash_handler.h"
#include "ui/shell/gui_startup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/main/main_window.h"
#include "window_support.h"

namespace lumivale {
namespace {

struct Box
{
    QWidget* parent;
    QString title;
    QString text;
};

// Records critical boxes instead of showing them, for one test.
class BoxRecorder final
{
public:
    BoxRecorder()
        : previous_(set_critical_box([this](QWidget* parent, const QString& title, const QString& text) {
              boxes.push_back({parent, title, text});
          }))
    {
    }
    ~BoxRecorder() { set_critical_box(previous_); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> boxes;

private:
    CriticalBox previous_;
};

// The log's text with "\n" line ends; it is written with the system's own (CRLF on Windows), and a
// line end of the other kind stays in the text to fail the comparison.
QString read_text(const QString& path)
{
    QFile file(path);
    QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    text.replace(native_line_break(), QStringLiteral("\n"));
    return text;
}

const QString TIME_LINE = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\n");

// Throws what it is told to when it receives a user event.
class Thrower final : public QObject
{
public:
    enum class What { Error, Standard, Integer, Stop };
    What what = What::Error;
    int handled = 0;

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        switch (what) {
        case What::Error:
            throw Error(QStringLiteral("模板读取失败"));
        case What::Standard:
            throw std::runtime_error("disk gone");
        case What::Integer:
            throw 7;
        case What::Stop:
            throw Cancelled();
        }
        return true;
    }
    void customEvent(QEvent*) override { ++handled; }
};

TEST(Shell, FontSizeFollowsAvailableHeight)
{
    struct Case
    {
        int height;
        int points;
    };
    for (const Case& c : {Case{480, 9}, Case{699, 9}, Case{700, 10}, Case{1040, 10}}) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(font_point_size(c.height), c.points);
    }
}

TEST(Shell, HookWritesEntriesInOrderAndShowsBox)
{
    test::TempDir temp;
    const test::ScopedEnv local("LOCALAPPDATA", temp.path().toLocal8Bit());
    QWidget active;
    active.show();
    QApplication::setActiveWindow(&active);
    BoxRecorder recorder;

    exception_hook(QStringLiteral("lumivale::Error"), QStringLiteral("第一个失败"), {});
    exception_hook(QStringLiteral("std::runtime_error"), QStringLiteral("second"), {QStringLiteral("frame")});

    const QString log = read_text(temp.file(QStringLiteral("TamsoSoftware/Quennic/异常日志.log")));
    const QRegularExpression expected(
        QStringLiteral("^") + TIME_LINE + QStringLiteral("lumivale::Error: 第一个失败\n\n") + TIME_LINE +
        QStringLiteral("std::runtime_error: second\n调用栈（最近的调用在前）：\n  frame\n\n$"));
    EXPECT_TRUE(expected.match(log).hasMatch()) << log.toStdString();

    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].parent, QApplication::activeWindow());
    EXPECT_EQ(recorder.boxes[0].parent, &active);
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("程序异常"));
    EXPECT_EQ(recorder.boxes[0].text, QStringLiteral("第一个失败\n详细信息已写入本地异常日志。"));
    EXPECT_EQ(recorder.boxes[1].text, QStringLiteral("second\n详细信息已写入本地异常日志。"));
}

TEST(Shell, UnwritableLogStillShowsTheSameBox)
{
    test::TempDir temp;
    const QString blocker = temp.file(QStringLiteral("file"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const test::ScopedEnv local("LOCALAPPDATA", blocker.toLocal8Bit());
    BoxRecorder recorder;

    exception_hook(QStringLiteral("lumivale::Error"), QStringLiteral("保存失败"), {});

    EXPECT_FALSE(QFileInfo::exists(crash_log_path()));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("程序异常"));
    EXPECT_EQ(recorder.boxes[0].text, QStringLiteral("保存失败\n详细信息已写入本地异常日志。"));
}

TEST(Shell, HookFromAnotherThreadShowsTheBoxOnTheGuiThread)
{
    test::TempDir temp;
    const test::ScopedEnv local("LOCALAPPDATA", temp.path().toLocal8Bit());
    BoxRecorder recorder;
    QThread* shown_on = nullptr;
    const CriticalBox record = set_critical_box(nullptr);
    set_critical_box([&](QWidget* parent, const QString& title, const QString& text) {
        shown_on = QThread::currentThread();
        record(parent, title, text);
    });

    std::thread worker([] { exception_hook(QStringLiteral("std::bad_alloc"), QStringLiteral("内存不足"), {}); });
    worker.join();
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_TRUE(QFileInfo(temp.file(QStringLiteral("TamsoSoftware/Quennic/异常日志.log"))).isFile());

    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, QStringLiteral("内存不足\n详细信息已写入本地异常日志。"));
    EXPECT_EQ(shown_on, qApp->thread());
    set_critical_box(record);
}

TEST(Shell, FailuresInEventHandlersReachTheHookAndTheAppGoesOn)
{
    test::TempDir temp;
    const test::ScopedEnv local("LOCALAPPDATA", temp.path().toLocal8Bit());
    BoxRecorder recorder;
    Thrower thrower;

    struct Case
    {
        const char* name;
        Thrower::What what;
        QString kind;
        QString message;
    };
    const Case cases[] = {
        {"our error", Thrower::What::Error, QStringLiteral("lumivale::Error"), QStringLiteral("模板读取失败")},
        {"standard failure", Thrower::What::Standard, QStringLiteral("std::runtime_error"),
         QStringLiteral("disk gone")},
        {"anything else", Thrower::What::Integer, QStringLiteral("int"), QStringLiteral("未知类型的异常：int")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.boxes.clear();
        thrower.what = c.what;
        QEvent sent(QEvent::User);
        EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &sent));
        // Through the event loop as well.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder.boxes.size(), 2u);
        for (const Box& box : recorder.boxes)
            EXPECT_EQ(box.text, c.message + QStringLiteral("\n详细信息已写入本地异常日志。"));
        const QString log = read_text(temp.file(QStringLiteral("TamsoSoftware/Quennic/异常日志.log")));
        EXPECT_TRUE(log.contains(c.kind + QStringLiteral(": ") + c.message + QStringLiteral("\n")));
        EXPECT_TRUE(log.contains(QStringLiteral("事件分发：接收者 QObject")));
    }

    // A failure in a timer's slot takes the same road.
    recorder.boxes.clear();
    QTimer::singleShot(0, [] { throw Error(QStringLiteral("定时器失败")); });
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, QStringLiteral("定时器失败\n详细信息已写入本地异常日志。"));

    // A stop request is not reported.
    recorder.boxes.clear();
    thrower.what = Thrower::What::Stop;
    QEvent stop(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &stop));
    EXPECT_TRUE(recorder.boxes.empty());

    // The program goes on delivering events.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    EXPECT_EQ(thrower.handled, 1);
}

TEST(Shell, FailedWindowShowsStartupMessageThenRestoresQuitSetting)
{
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    bool quit_setting_during_box = true;
    BoxRecorder recorder;
    const CriticalBox record = set_critical_box(nullptr);
    set_critical_box([&](QWidget* parent, const QString& title, const QString& text) {
        quit_setting_during_box = QGuiApplication::quitOnLastWindowClosed();
        record(parent, title, text);
    });

    const auto window =
        open_main_window([]() -> std::unique_ptr<QWidget> { throw Error(QStringLiteral("偏好读取失败")); });

    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].parent, nullptr);
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("启动未完成"));
    EXPECT_EQ(recorder.boxes[0].text,
              QStringLiteral("主窗口初始化未完成，不会启动任何监测任务。\n异常类型：lumivale::Error"));
    EXPECT_FALSE(quit_setting_during_box);
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    set_critical_box(record);
}

TEST(Shell, MainWindowOpensWithStyleFontTitleAndIcon)
{
    // The icon is the one compiled into the program, as this test program holds it too.
    BoxRecorder recorder;

    const auto window = open_main_window([] { return std::make_unique<MainWindow>(); });

    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumivale"));
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::font().family(), font_family());
    // A system without the family gets a sans-serif UI font, not the serif default. Qt keeps
    // substitutes in lower case.
    QStringList fallbacks;
    for (const QString& family : font_fallbacks())
        fallbacks.append(family.toLower());
    QStringList substitutes;
    for (const QString& family : QFont::substitutes(font_family()))
        substitutes.append(family.toLower());
    EXPECT_EQ(substitutes, fallbacks);
    EXPECT_EQ(QApplication::font().pointSize(),
              font_point_size(QGuiApplication::primaryScreen()->availableGeometry().height()));
    const QList<QSize> sizes = window->windowIcon().availableSizes();
    for (int side : {16, 32, 48, 256}) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(sizes.contains(QSize(side, side)));
    }
}

} // namespace
} // namespace lumivale
