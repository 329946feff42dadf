/*
 * Checks that lowering a worker thread's priority also reaches a QThread it starts afterwards,
 * while the main thread keeps its own.
 */
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QThread>

#include "app/thread_priority.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace lumivale {
namespace {

// The calling thread's priority on the system's own scale, larger meaning served first.
int own_priority()
{
#if defined(_WIN32)
    return GetThreadPriority(GetCurrentThread());
#else
    // A nice value falls as priority rises, so the sign is flipped: nice 10 reads as -10, below
    // the 0 of nice 0. Linux accepts a thread id here.
    return -getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
#endif
}

TEST(ThreadPriority, LowersTheCallingThreadAndWhatItStartsButNotTheOthers)
{
#if !defined(_WIN32) && !defined(__linux__)
    GTEST_SKIP() << "only Linux and Windows lower a thread's priority";
#endif
    const int main_before = own_priority();
    int before = 0;
    int after = 0;
    int started = 0;
    std::thread worker([&] {
        before = own_priority();
        lower_thread_priority();
        after = own_priority();
        // Created and started inside the worker, because the test is about what a new thread takes
        // over from the one that starts it.
        std::unique_ptr<QThread> child(QThread::create([&] { started = own_priority(); }));
        child->start();
        child->wait();
    });
    worker.join();
    EXPECT_LT(after, before);
    EXPECT_EQ(started, after);
    EXPECT_EQ(own_priority(), main_before);
}

} // namespace
} // namespace lumivale
