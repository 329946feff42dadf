#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include "app/error.h"
#include "fuzz_support.h"

// The common entry point: runs one input, turns an unexpected exception into a crash, and keeps
// the slowest input seen (written out when LUMIVALE_FUZZ_SLOWEST names a folder, from 10 ms on) so
// a run can report it. libFuzzer's own "Executed ... in N ms" counts a second run when it looks for
// a leak (any input that fills a cache), so it is no measure of one call.
namespace {

double slowest_ms = 0;

void note_time(const std::uint8_t* data, std::size_t size, double ms)
{
    if (ms <= slowest_ms)
        return;
    slowest_ms = ms;
    const QByteArray folder = qgetenv("LUMIVALE_FUZZ_SLOWEST");
    if (folder.isEmpty() || ms < 10)
        return;
    QFile input(QString::fromLocal8Bit(folder) + QStringLiteral("/slowest-input"));
    if (input.open(QIODevice::WriteOnly | QIODevice::Truncate))
        input.write(reinterpret_cast<const char*>(data), qint64(size));
    QFile note(QString::fromLocal8Bit(folder) + QStringLiteral("/slowest.txt"));
    if (note.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        note.write(QByteArray::number(ms, 'f', 1) + " ms, " + QByteArray::number(qulonglong(size)) + " bytes\n");
}

// Qt's warnings about odd file names and the like are expected here and would drown the log.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    // Several processes may time one corpus in turn: only a slower input replaces the one noted.
    const QByteArray folder = qgetenv("LUMIVALE_FUZZ_SLOWEST");
    QFile note(QString::fromLocal8Bit(folder) + QStringLiteral("/slowest.txt"));
    if (!folder.isEmpty() && note.open(QIODevice::ReadOnly))
        slowest_ms = note.readLine().split(' ').value(0).toDouble();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        lumivale::fuzz::fuzz_one(data, size);
    } catch (const lumivale::Error&) {
        // A refusal with the user's message is a normal outcome for bad input.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FUZZ: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "FUZZ: unexpected exception of unknown type\n");
        std::abort();
    }
    note_time(data, size, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
