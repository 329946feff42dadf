#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace lumivale::test {

// A fresh folder removed with everything in it when the test ends.
class TempDir final
{
public:
    TempDir() : dir_(QDir::tempPath() + QStringLiteral("/lumivale-test-XXXXXX")) {}
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

} // namespace lumivale::test
