#include "targets/browser_process.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include "app/clock.h"
#include "app/error.h"

extern char** environ;

namespace lumivale {

struct BrowserProcess::Handles
{
    pid_t pid = -1;
    int to_browser = -1;   // our end of the browser's descriptor 3
    int from_browser = -1; // our end of the browser's descriptor 4
    // Guards `reaped`: the closing thread reaps while the reader thread may kill.
    std::mutex mutex;
    bool reaped = false;
};

namespace {

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void exec_child(const char* path, char* const* argv, int read_end, int write_end)
{
    // Its own process group, so one signal reaches the browser and every process it starts.
    setpgid(0, 0);
#ifdef Q_OS_LINUX
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // Above every descriptor the dup2 calls below overwrite, then onto 3 and 4 without close-on-exec.
    const int in = fcntl(read_end, F_DUPFD, 10);
    const int out = fcntl(write_end, F_DUPFD, 10);
    if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
        _exit(127);
    // The browser's own diagnostics are of no use to our users and would fill a terminal's output.
    const int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
    }
#ifdef SYS_close_range
    syscall(SYS_close_range, 5U, ~0U, 0U);
#else
    for (int fd = 5; fd < 4096; ++fd)
        ::close(fd);
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    _exit(127);
}

} // namespace

BrowserProcess::BrowserProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const QString& program, const QStringList& arguments)
{
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> strings;
    strings.push_back(path);
    for (const QString& argument : arguments)
        strings.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int to_browser[2] = {-1, -1};
    int from_browser[2] = {-1, -1};
    // Close-on-exec: no other program we start may hold an end of the pipe.
    if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {to_browser[0], to_browser[1], from_browser[0], from_browser[1]})
            if (fd >= 0)
                ::close(fd);
        throw Error(QStringLiteral("无法启动浏览器：%1").arg(reason));
    }
    const pid_t pid = fork();
    if (pid == 0)
        exec_child(path.constData(), argv.data(), to_browser[0], from_browser[1]);
    const int fork_error = errno;
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    if (pid < 0) {
        ::close(to_browser[1]);
        ::close(from_browser[0]);
        throw Error(QStringLiteral("无法启动浏览器：%1").arg(QString::fromLocal8Bit(std::strerror(fork_error))));
    }
    // Also from here, in case the child has not run yet when the group is killed.
    setpgid(pid, pid);
    auto handles = std::make_unique<Handles>();
    handles->pid = pid;
    handles->to_browser = to_browser[1];
    handles->from_browser = from_browser[0];
    return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(handles)));
}

BrowserProcess::~BrowserProcess()
{
    kill();
    wait_exit(5);
    close_fd(handles_->to_browser);
    close_fd(handles_->from_browser);
}

bool BrowserProcess::write_all(const QByteArray& data)
{
    // A browser that died must not end us by SIGPIPE: the signal is held back for this thread
    // while writing and a pending one is taken away afterwards, so the process's own handling of
    // SIGPIPE (a terminal program piped into head) stays as it was.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    const char* next = data.constData();
    qint64 left = data.size();
    bool broken = false;
    while (left > 0) {
        const ssize_t written = ::write(handles_->to_browser, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            broken = true;
            break;
        }
        next += written;
        left -= written;
    }
    if (broken && !was_pending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !broken;
}

qint64 BrowserProcess::read(char* buffer, qint64 size, int milliseconds)
{
    pollfd entry{handles_->from_browser, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        break;
    }
    for (;;) {
        const ssize_t got = ::read(handles_->from_browser, buffer, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? qint64(got) : -1;
    }
}

bool BrowserProcess::wait_exit(double seconds)
{
    const double deadline = steady_clock().now() + seconds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(handles_->mutex);
            if (handles_->reaped)
                return true;
            int status = 0;
            const pid_t done = waitpid(handles_->pid, &status, WNOHANG);
            if (done == handles_->pid || (done < 0 && errno == ECHILD)) {
                handles_->reaped = true;
                // The group's other processes may still be closing: they end with their parent's pipe.
                ::kill(-handles_->pid, SIGKILL);
                return true;
            }
        }
        if (steady_clock().now() >= deadline)
            return false;
        usleep(10000);
    }
}

void BrowserProcess::kill()
{
    std::lock_guard<std::mutex> lock(handles_->mutex);
    // Once reaped, the group was killed then and its number may belong to another process by now.
    if (handles_->reaped)
        return;
    // The group outlives its leader until every member has ended, so this reaches the helpers too.
    ::kill(-handles_->pid, SIGKILL);
    ::kill(handles_->pid, SIGKILL);
}

qint64 BrowserProcess::pid() const
{
    return handles_->pid;
}

bool browser_profile_in_use(const QString& profile)
{
    // Chromium's lock is a link whose target is "{host}-{pid}".
    const QString target = QFileInfo(QDir(profile).filePath(QStringLiteral("SingletonLock"))).symLinkTarget();
    if (target.isEmpty())
        return false;
    const QString name = QFileInfo(target).fileName();
    const int dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return false;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (name.left(dash) != QString::fromLocal8Bit(host))
        return true;
    bool ok = false;
    const long long pid = name.mid(dash + 1).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        // A zombie left behind by a killed browser holds nothing.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
                return false;
        }
        return true;
    }
    return false;
}

bool browser_needs_no_sandbox()
{
#ifdef Q_OS_LINUX
    return geteuid() == 0;
#else
    return false;
#endif
}

} // namespace lumivale

#endif
