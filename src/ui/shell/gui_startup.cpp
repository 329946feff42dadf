#include "ui/shell/gui_startup.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>

#include "app/app_paths.h"
#include "app/call_stack.h"
#include "ui/shell/app_style.h"
#include "ui/shell/components.h"
#include "ui/shell/taskbar_identity.h"
#include "ui/main/main_window.h"
#include "ui/shell/gui_application.h"
#include "ui/shell/gui_crash_handler.h"
#include "ui/shell/qt_translation.h"

namespace lumivale {

namespace {

void prepare_high_dpi()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    // Fractional factors such as 1.25 or 1.5 are used as they are, not rounded.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

void apply_application_font()
{
    // Where the family is missing (Windows 7 has only "Microsoft YaHei", a non-Chinese Windows may
    // have neither), the next one that exists is used instead of the system's serif default.
    QFont::insertSubstitutions(font_family(), font_fallbacks());
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is nothing to fit; the roomy size is the safe guess.
    const int height = screen ? screen->availableGeometry().height() : 700;
    QApplication::setFont(QFont(font_family(), font_point_size(height)));
}

} // namespace

int font_point_size(int available_height)
{
    return available_height < 700 ? 9 : 10;
}

QString font_family()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Microsoft YaHei UI");
#else
    return QStringLiteral("Sans Serif");
#endif
}

QStringList font_fallbacks()
{
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("DengXian"), QStringLiteral("SimSun"),
            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"), QStringLiteral("Segoe UI"),
            QStringLiteral("Tahoma")};
}

std::unique_ptr<QWidget> open_main_window(const std::function<std::unique_ptr<QWidget>()>& make_window)
{
    const bool quit_on_last_window = QGuiApplication::quitOnLastWindowClosed();
    // A message box closing before the main window exists must not end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<QWidget> window;
    try {
        QApplication::setStyle(make_app_style());
        apply_application_font();
        window = make_window();
        window->show();
    } catch (...) {
        const QString kind = current_exception_kind();
        window.reset();
        show_critical(nullptr, QStringLiteral("启动未完成"),
                      QStringLiteral("主窗口初始化未完成，不会启动任何监测任务。\n异常类型：") + kind);
    }
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_last_window);
    return window;
}

int run_application(int& argc, char** argv, const std::function<void(MainWindow&)>& started)
{
    set_taskbar_identity();
    prepare_high_dpi();

    Application app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    QCoreApplication::setOrganizationName(ORGANIZATION_NAME);
    QApplication::setWindowIcon(QIcon(resource_path(QStringLiteral("icon.ico"))));
    // Before any window: standard buttons and file dialogs read Chinese like the rest.
    install_qt_translation();

    const QString problem = component_problem();
    if (!problem.isEmpty()) {
        show_critical(nullptr, QStringLiteral("缺少运行依赖"),
                      QStringLiteral("请安装运行所需的组件：Qt 5 图形界面库、HTTP 客户端（libcurl）、HTML "
                                     "解析器和正则表达式引擎（PCRE2），然后重新启动程序。\n\n") +
                          problem);
        return 1;
    }

    app.install_exception_hook();
    MainWindow* main_window = nullptr;
    const std::unique_ptr<QWidget> window = open_main_window([&main_window] {
        auto made = std::make_unique<MainWindow>();
        main_window = made.get();
        return made;
    });
    if (!window)
        return 1;
    if (started)
        started(*main_window);
    return QApplication::exec();
}

} // namespace lumivale
