#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

class QThread;

namespace lumivale {

// A fixed set of threads (named "{prefix}_{n}") running queued tasks. Queued tasks can be dropped
// before they start; the owner waits for finished tasks with a time-out. Tasks must not throw.
class WorkerPool final
{
public:
    using Task = std::function<void()>;
    using Ticket = unsigned long long;

    explicit WorkerPool(int threads, const QString& prefix = QStringLiteral("pellory"));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    Ticket submit(Task task);
    // Waits up to `seconds` until at least one task has finished or `wake` was called; returns (and
    // forgets) every task finished since the last call, possibly none.
    std::vector<Ticket> wait_finished(double seconds);
    // Ends the current (or the next) wait_finished at once; safe from any thread.
    void wake();
    // Drops the tasks that have not started and returns their tickets.
    std::vector<Ticket> cancel_pending();
    // Drops queued tasks, waits for running ones and ends the threads. Idempotent.
    void shutdown();
    int thread_count() const noexcept { return static_cast<int>(threads_.size()); }

private:
    void work();

    struct Queued
    {
        Ticket ticket;
        Task task;
    };

    std::mutex mutex_;
    std::condition_variable queued_changed_;
    std::condition_variable finished_changed_;
    std::deque<Queued> queue_;
    std::vector<Ticket> finished_;
    bool woken_ = false;
    Ticket next_ticket_ = 1;
    bool closing_ = false;
    std::vector<std::unique_ptr<QThread>> threads_;
};

} // namespace lumivale
