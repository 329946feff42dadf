#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace lumivale::test {

// What one run of lumivale-cli left behind; exit_code stays -1 when it did not finish normally.
struct CliRun
{
    int exit_code = -1;
    QString out;
    QString err;

    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// What the program wrote to its standard output or error, as text with "\n" line ends: on Windows
// the C runtime writes each line break to a console or pipe as "\r\n".
inline QString console_text(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return text;
}

// Starts lumivale-cli under the given locale, with no proxy variables so loopback servers are reached directly.
inline void start_cli(QProcess& process, const QStringList& arguments,
                      const QString& locale = QStringLiteral("C.UTF-8"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMIVALE_CLI_PATH), arguments);
}

inline CliRun finish_cli(QProcess& process, int timeout_ms = 60000)
{
    CliRun run;
    if (!process.waitForFinished(timeout_ms) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = process.exitCode();
    run.out = console_text(process.readAllStandardOutput());
    run.err = console_text(process.readAllStandardError());
    return run;
}

inline CliRun run_cli(const QStringList& arguments, const QString& locale = QStringLiteral("C.UTF-8"))
{
    QProcess process;
    start_cli(process, arguments, locale);
    return finish_cli(process);
}

} // namespace lumivale::test
