#include "ui/main/main_window.h"

#include <QIcon>

#include "app/app_paths.h"

namespace lumivale {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(APP_NAME);
    setWindowIcon(QIcon(resource_path(QStringLiteral("icon.ico"))));
}

} // namespace lumivale
