/*
 * Checks where the crash log is placed, how an entry is laid out, and how exceptions and stack
 * frames are named in it. The path and the entry text are first tested as plain functions of their
 * arguments. Then write_crash_log is run for real, with environment variables redirected so that
 * it writes below a temporary folder. The call stack tests come last and depend on the platform,
 * with a Windows-only part that compares frames with the loaded modules.
 */
#include "ui/shell/crash_log.h"

#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/call_stack.h"
#include "app/error.h"
#include "app/platform_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

// A file that cannot be opened gives the same empty string as an empty file.
QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(CrashLog, PathUnderLocalAppDataOrTemp)
{
    // When the first folder is given the temporary one is ignored; an empty first argument selects
    // the second. Both lead to the same subfolders and file name.
    EXPECT_EQ(crash_log_path(QStringLiteral("/home/u/AppData/Local"), QStringLiteral("/tmp")),
              QStringLiteral("/home/u/AppData/Local/TamsoSoftware/Quennic/异常日志.log"));
    EXPECT_EQ(crash_log_path(QString(), QStringLiteral("/var/tmp")),
              QStringLiteral("/var/tmp/TamsoSoftware/Quennic/异常日志.log"));
}

TEST(CrashLog, EntryFormat)
{
    struct Case
    {
        const char* name;
        QString kind;
        QString message;
        QStringList trace;
        QString newline;
        QString expected;
    };
    const QString time = QStringLiteral("2026-01-02T03:04:05+08:00");
    // The time is passed in, so whole entries can be compared. In the CRLF row "a\nb\r\nc\n" has
    // its mixed breaks turned into CRLF and its last break dropped; the two breaks after c are the
    // end of the line and the blank line that closes the entry. An empty message leaves out the
    // colon too.
    const Case cases[] = {
        {"message only",
         QStringLiteral("lumivale::Error"),
         QStringLiteral("网址端口无效"),
         {},
         QStringLiteral("\n"),
         time + QStringLiteral("\nlumivale::Error: 网址端口无效\n\n")},
        {"with call stack",
         QStringLiteral("std::runtime_error"),
         QStringLiteral("boom"),
         {QStringLiteral("frame one"), QStringLiteral("frame two")},
         QStringLiteral("\n"),
         time + QStringLiteral("\nstd::runtime_error: boom\n调用栈（最近的调用在前）：\n  frame one\n  frame two\n\n")},
        {"message lines and CRLF",
         QStringLiteral("K"),
         QStringLiteral("a\nb\r\nc\n"),
         {},
         QStringLiteral("\r\n"),
         time + QStringLiteral("\r\nK: a\r\nb\r\nc\r\n\r\n")},
        {"empty message",
         QStringLiteral("int"),
         QString(),
         {},
         QStringLiteral("\n"),
         time + QStringLiteral("\nint\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crash_entry(time, c.kind, c.message, c.trace, c.newline), c.expected);
    }
}

TEST(CrashLog, WithoutLocalAppDataGoesUnderTempAndAppends)
{
    test::TempDir temp;
    const test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    // The system's temporary folder: TMPDIR on Linux, TMP (then TEMP) on Windows.
    const test::ScopedEnv tmp("TMPDIR", temp.path().toLocal8Bit());
    const test::ScopedEnv windows_tmp("TMP", QDir::toNativeSeparators(temp.path()).toLocal8Bit());
    const QString expected = temp.file(QStringLiteral("TamsoSoftware/Quennic/异常日志.log"));
    // Fatal, and placed before the first write: if the redirection did not take hold, the entries
    // would end up in a real log.
    ASSERT_EQ(crash_log_path(), expected);

    ASSERT_TRUE(write_crash_log(QStringLiteral("lumivale::Error"), QStringLiteral("第一次"), {}));
    // A second entry of another kind, with a frame, shows that writing appends instead of
    // replacing.
    ASSERT_TRUE(write_crash_log(QStringLiteral("std::runtime_error"), QStringLiteral("second"), {QStringLiteral("f")}));

    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // The pattern is anchored at both ends, so nothing may stand before, between or after the two
    // entries. Times are matched by shape only, such as 2026-01-02T03:04:05+08:00, because the
    // real clock supplies them.
    const QRegularExpression two_entries(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\nlumivale::Error: 第一次\n\n"
                       "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\nstd::runtime_error: "
                       "second\n调用栈（最近的调用在前）：\n  f\n\n$"));
    // Written with the system's line ends (CRLF on Windows).
    QString text = QString::fromUtf8(bytes);
    text.replace(native_line_break(), QStringLiteral("\n"));
    EXPECT_TRUE(two_entries.match(text).hasMatch()) << bytes.toStdString();
}

TEST(CrashLog, UnwritableLogReportsFalse)
{
    test::TempDir temp;
    // An ordinary file stands where the log's parent folder should be, so no subfolder can be
    // created below it. This fails for any user, unlike a test that relies on permissions.
    const QString blocker = temp.file(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const test::ScopedEnv local("LOCALAPPDATA", blocker.toLocal8Bit());
    EXPECT_FALSE(write_crash_log(QStringLiteral("K"), QStringLiteral("m"), {}));
    EXPECT_EQ(read_text(blocker), QString());
}

TEST(CallStack, KindsAreReadableTypeNames)
{
    EXPECT_EQ(exception_kind(Error(QStringLiteral("x"))), QStringLiteral("lumivale::Error"));
    EXPECT_EQ(exception_kind(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
    try {
        // An int has no common base with the exception classes, so its type can only be learned
        // from the exception being handled. That is why the check sits inside the handler.
        throw 42;
    } catch (...) {
        EXPECT_EQ(current_exception_kind(), QStringLiteral("int"));
    }
#if defined(__GLIBC__) || defined(Q_OS_WIN)
    EXPECT_FALSE(call_stack().isEmpty());
#endif
}

#ifdef Q_OS_WIN
// DbgHelp cannot read our debug information, so every frame names its module and the offset in it,
// for resolving later against the unstripped build.
TEST(CallStack, WindowsFramesNameTheirModuleAndOffset)
{
    const QStringList frames = call_stack();
    ASSERT_FALSE(frames.isEmpty());
    // Group 1 is the module and group 2 the hexadecimal offset; a part in round brackets may
    // follow, then the address. A frame could read app.exe+0x1a2b [0x401a2b].
    const QRegularExpression pattern(QStringLiteral("^([^ ]+)\\+0x([0-9a-f]+) (\\(.*\\) )?\\[0x[0-9a-f]+\\]"));
    const QRegularExpression bare(QStringLiteral("^\\[0x([0-9a-f]+)\\]$"));
    for (const QString& frame : frames) {
        // An address in no loaded module (wine ends a thread's stack on one) can only be given bare.
        const QRegularExpressionMatch outside = bare.match(frame);
        if (outside.hasMatch()) {
            HMODULE module = nullptr;
            const auto address = static_cast<std::uintptr_t>(outside.captured(1).toULongLong(nullptr, 16));
            // With these flags the second argument is an address, not a name, and the call must
            // fail, proving that no module was left unnamed. The reference count stays unchanged,
            // so there is no handle to release.
            EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                            reinterpret_cast<LPCWSTR>(address), &module))
                << frame.toStdString();
            continue;
        }
        EXPECT_TRUE(pattern.match(frame).hasMatch()) << frame.toStdString();
    }

    // The innermost frame is this test, inside the test program's own image.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    const QString program = QString::fromWCharArray(path, int(length)).section(QLatin1Char('\\'), -1);
    const QRegularExpressionMatch innermost = pattern.match(frames.first());
    ASSERT_TRUE(innermost.hasMatch()) << frames.first().toStdString();
    // Windows file names ignore case, and the two sources may spell the name differently.
    EXPECT_EQ(innermost.captured(1).toLower(), program.toLower());
    const auto* image = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
    // e_lfanew is the distance in bytes from the start of the image to its NT headers, hence the
    // char pointer for the addition.
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(image) + image->e_lfanew);
    // An offset counted from the image's start must be smaller than the image; an absolute address
    // given by mistake would normally be far larger.
    EXPECT_LT(innermost.captured(2).toULongLong(nullptr, 16), headers->OptionalHeader.SizeOfImage);
    // The outermost frames are the system's thread start.
    EXPECT_TRUE(frames
                    .filter(QRegularExpression(QStringLiteral("^(kernel32|ntdll)\\.dll\\+"),
                                               QRegularExpression::CaseInsensitiveOption))
                    .size() > 0)
        << frames.join(QLatin1Char('\n')).toStdString();
}
#endif

} // namespace
} // namespace lumivale
