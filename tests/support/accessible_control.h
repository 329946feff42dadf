#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

namespace lumivale::test {

// The control of `dialog` whose accessible name is its label's caption; a test failure and null
// when there is none.
template <typename W> W* control(QWidget* dialog, const QString& caption)
{
    for (W* widget : dialog->findChildren<W*>())
        if (widget->accessibleName() == caption)
            return widget;
    ADD_FAILURE() << "no control " << caption.toStdString();
    return nullptr;
}

} // namespace lumivale::test
