#include "engine/worker_pool.h"

#include <chrono>

#include <QThread>

namespace lumivale {

WorkerPool::WorkerPool(int threads, const QString& prefix)
{
    threads = std::max(1, threads);
    threads_.reserve(threads);
    try {
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<QThread> thread(QThread::create([this] { work(); }));
            // Qt passes the object name on to the system thread name.
            thread->setObjectName(prefix + QStringLiteral("_%1").arg(i));
            threads_.push_back(std::move(thread));
            threads_.back()->start();
        }
    } catch (...) {
        // The threads already running use this pool: they end before it goes.
        shutdown();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

WorkerPool::Ticket WorkerPool::submit(Task task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Ticket ticket = next_ticket_++;
    queue_.push_back({ticket, std::move(task)});
    queued_changed_.notify_one();
    return ticket;
}

std::vector<WorkerPool::Ticket> WorkerPool::wait_finished(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_.empty() && !woken_ && seconds > 0)
        finished_changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [this] { return !finished_.empty() || woken_; });
    woken_ = false;
    std::vector<Ticket> done;
    done.swap(finished_);
    return done;
}

void WorkerPool::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    finished_changed_.notify_all();
}

std::vector<WorkerPool::Ticket> WorkerPool::cancel_pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Ticket> dropped;
    dropped.reserve(queue_.size());
    for (const Queued& queued : queue_)
        dropped.push_back(queued.ticket);
    queue_.clear();
    return dropped;
}

void WorkerPool::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_ && threads_.empty())
            return;
        closing_ = true;
        queue_.clear();
    }
    queued_changed_.notify_all();
    for (const std::unique_ptr<QThread>& thread : threads_)
        thread->wait();
    threads_.clear();
}

void WorkerPool::work()
{
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next.task();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_.push_back(next.ticket);
        }
        finished_changed_.notify_all();
    }
}

} // namespace lumivale
