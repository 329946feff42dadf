// The floor a Qt Widgets program cannot go below here: one window with a Chinese label and a button,
// the same style and font as the real program, painted once.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv)
{
    first_paint::arm();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 10));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("网页内容变化监测")));
    layout->addWidget(new QPushButton(QStringLiteral("开始监测")));
    window.resize(1000, 700);
    window.show();
    return QApplication::exec();
}
