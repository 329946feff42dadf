#include "ui/main/menu_bar_tips.h"

#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QMenuBar>
#include <QToolTip>

namespace lumivale {

namespace {

class ActionToolTips final : public QObject
{
public:
    explicit ActionToolTips(QMenuBar* bar) : QObject(bar), bar_(bar) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != bar_ || event->type() != QEvent::ToolTip)
            return QObject::eventFilter(watched, event);
        const auto* help = static_cast<QHelpEvent*>(event);
        QAction* action = bar_->actionAt(help->pos());
        if (action && !action->toolTip().isEmpty())
            // The action's rectangle: the tip hides once the pointer leaves it.
            QToolTip::showText(help->globalPos(), action->toolTip(), bar_, bar_->actionGeometry(action));
        else
            QToolTip::hideText();
        return true;
    }

private:
    QMenuBar* bar_;
};

} // namespace

void show_action_tool_tips(QMenuBar* bar)
{
    bar->installEventFilter(new ActionToolTips(bar));
}

} // namespace lumivale
