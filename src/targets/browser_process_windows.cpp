#include "targets/browser_process.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <QDir>

#include "app/error.h"

namespace lumivale {

struct BrowserProcess::Handles
{
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE to_browser = nullptr;   // our end of the browser's descriptor 3
    HANDLE from_browser = nullptr; // our end of the browser's descriptor 4
    DWORD pid = 0;
};

namespace {

void close_handle(HANDLE& handle)
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

QString system_message(DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("错误 %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

// One argument quoted as the C runtime splits a command line: backslashes count only before a quote.
QString quoted_argument(const QString& argument)
{
    bool plain = !argument.isEmpty();
    for (const QChar c : argument)
        plain = plain && c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('"');
    if (plain)
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

// The C runtime's block of inherited descriptors: their count, one flag byte each, then one
// handle each, packed. Descriptors 0 to 2 stay unset (the standard handles apply); 3 and 4 are
// open pipes.
std::vector<unsigned char> descriptor_block(HANDLE read_end, HANDLE write_end)
{
    constexpr int count = 5;
    constexpr unsigned char FOPEN = 0x01, FPIPE = 0x08;
    std::vector<unsigned char> block(sizeof(int) + count + count * sizeof(HANDLE), 0);
    std::memcpy(block.data(), &count, sizeof(int));
    unsigned char* flags = block.data() + sizeof(int);
    unsigned char* handles = flags + count;
    const HANDLE values[count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, read_end,
                                  write_end};
    for (int i = 0; i < count; ++i) {
        flags[i] = i >= 3 ? (FOPEN | FPIPE) : 0;
        std::memcpy(handles + i * sizeof(HANDLE), &values[i], sizeof(HANDLE));
    }
    return block;
}

} // namespace

BrowserProcess::BrowserProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const QString& program, const QStringList& arguments)
{
    auto handles = std::make_unique<Handles>();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_read = nullptr, child_write = nullptr;
    const auto fail = [&](DWORD code) {
        close_handle(child_read);
        close_handle(child_write);
        close_handle(handles->to_browser);
        close_handle(handles->from_browser);
        close_handle(handles->job);
        return Error(QStringLiteral("无法启动浏览器：%1").arg(system_message(code)));
    };
    if (!CreatePipe(&child_read, &handles->to_browser, &inherit, 0) ||
        !CreatePipe(&handles->from_browser, &child_write, &inherit, 0))
        throw fail(GetLastError());
    // Only the child's ends are inherited.
    SetHandleInformation(handles->to_browser, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(handles->from_browser, HANDLE_FLAG_INHERIT, 0);

    handles->job = CreateJobObjectW(nullptr, nullptr);
    if (!handles->job)
        throw fail(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing our last handle to the job (also when this process dies) ends every process in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(handles->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Only these two handles go to the child, whatever else of ours is inheritable.
    HANDLE inherited[2] = {child_read, child_write};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_memory(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
        throw fail(GetLastError());

    std::vector<unsigned char> block = descriptor_block(child_read, child_write);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.cbReserved2 = WORD(block.size());
    startup.StartupInfo.lpReserved2 = block.data();

    QString command_line = quoted_argument(QDir::toNativeSeparators(program));
    for (const QString& argument : arguments)
        command_line += QLatin1Char(' ') + quoted_argument(argument);
    std::wstring command = command_line.toStdWString();
    const std::wstring application = QDir::toNativeSeparators(program).toStdWString();
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    const DWORD create_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    close_handle(child_read);
    close_handle(child_write);
    if (!created)
        throw fail(create_error);
    AssignProcessToJobObject(handles->job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    handles->process = info.hProcess;
    handles->pid = info.dwProcessId;
    return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(handles)));
}

BrowserProcess::~BrowserProcess()
{
    kill();
    wait_exit(5);
    close_handle(handles_->to_browser);
    close_handle(handles_->from_browser);
    close_handle(handles_->process);
    close_handle(handles_->job);
}

bool BrowserProcess::write_all(const QByteArray& data)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qint64>(left, 1 << 20));
        if (!WriteFile(handles_->to_browser, next, chunk, &written, nullptr))
            return false;
        next += written;
        left -= written;
    }
    return true;
}

qint64 BrowserProcess::read(char* buffer, qint64 size, int milliseconds)
{
    // An anonymous pipe has no waitable read: the read blocks until data or the end (killing the
    // job ends it), so the time limit is not used here.
    Q_UNUSED(milliseconds)
    DWORD got = 0;
    if (!ReadFile(handles_->from_browser, buffer, DWORD(std::min<qint64>(size, 1 << 20)), &got, nullptr) || got == 0)
        return -1;
    return qint64(got);
}

bool BrowserProcess::wait_exit(double seconds)
{
    if (!handles_->process)
        return true;
    return WaitForSingleObject(handles_->process, DWORD(std::max(0.0, seconds) * 1000)) == WAIT_OBJECT_0;
}

void BrowserProcess::kill()
{
    if (handles_->job)
        TerminateJobObject(handles_->job, 1);
    if (handles_->process)
        TerminateProcess(handles_->process, 1);
}

qint64 BrowserProcess::pid() const
{
    return handles_->pid;
}

bool browser_profile_in_use(const QString& profile)
{
    // A running browser keeps "lockfile" in its user data folder open without sharing.
    const std::wstring path =
        QDir::toNativeSeparators(QDir(profile).filePath(QStringLiteral("lockfile"))).toStdWString();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool browser_needs_no_sandbox()
{
    return false;
}

} // namespace lumivale

#endif
