#include "ui/shell/app_style.h"

#include <QFile>
#include <QIcon>
#include <QProxyStyle>
#include <QStyleFactory>

namespace lumivale {

namespace {

class AppStyle : public QProxyStyle
{
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
        // Code that asks which style runs still hears "fusion".
        setObjectName(baseStyle()->objectName());
    }

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
#ifndef Q_OS_WIN
        const char* name = builtin_name(which);
        if (name) {
            QIcon icon;
            for (const char* size : {"16", "32"}) {
                const QString file =
                    QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png").arg(QLatin1String(name), QLatin1String(size));
                if (QFile::exists(file))
                    icon.addFile(file);
            }
            if (!icon.isNull())
                return icon;
        }
#endif
        return QProxyStyle::standardIcon(which, option, widget);
    }

private:
    static const char* builtin_name(StandardPixmap which)
    {
        switch (which) {
        case SP_DirOpenIcon:
            return "diropen";
        case SP_FileDialogDetailedView:
            return "viewdetailed";
        case SP_FileDialogInfoView:
            return "fileinfo";
        case SP_LineEditClearButton:
            return "cleartext";
        default:
            return nullptr;
        }
    }
};

} // namespace

QStyle* make_app_style()
{
    return new AppStyle();
}

} // namespace lumivale
