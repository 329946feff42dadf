#pragma once

// A loopback HTTP server for the benchmarks: a fixed pool of threads, each answering one connection at
// a time with the same page. It measures its own CPU time so that benchmarks can take it out.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace lumivale::bench {

inline double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Covers every thread in the process, the serving threads included, so the difference between two
// readings also contains the server's share.
inline double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class PageServer final
{
public:
    PageServer(int threads, const QByteArray& body)
    {
        response_ = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the kernel picks a free one; getsockname then writes it back
        // into this structure for port_ to read.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1024) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        // Every serving thread selects on the listener; only one wins each connection.
        ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
        // Started last, because serve() reads response_ and listener_ without a lock.
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { serve(); });
    }

    ~PageServer() { stop(); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Joins before closing, so no thread is still selecting on the descriptor. An idle thread
    // notices the flag within about 50 ms, while a busy one finishes its connection first. A
    // second call, such as the destructor's, finds no threads and a listener of -1 and does
    // nothing.
    void stop()
    {
        stopping_ = true;
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    int port() const { return port_; }
    // CPU time the serving threads have used so far (up to one connection behind while running).
    double cpu_seconds() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cpu_;
    }

private:
    void serve()
    {
        double last = thread_cpu_seconds();
        // Adds only the time since the previous call: readings of 0.010 and then 0.013 seconds add
        // 0.003.
        const auto account = [this, &last] {
            const double now = thread_cpu_seconds();
            std::lock_guard<std::mutex> lock(mutex_);
            cpu_ += now - last;
            last = now;
        };
        char buffer[4096];
        while (!stopping_) {
            account();
            fd_set set;
            FD_ZERO(&set);
            FD_SET(listener_, &set);
            timeval wait{0, 50000};
            if (select(listener_ + 1, &set, nullptr, nullptr, &wait) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
            if (client < 0)
                continue;
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(client, &readable);
                timeval limit{5, 0};
                if (select(client + 1, &readable, nullptr, nullptr, &limit) <= 0)
                    break;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, int(n));
            }
            int sent = 0;
            // A send may take only part of the data: if 16000 of 45000 bytes go out, the next call
            // starts at offset 16000 with 29000 left. A full socket buffer leads to the wait for
            // writability below.
            while (sent < response_.size()) {
                const ssize_t n = ::send(client, response_.constData() + sent, response_.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += int(n);
                    continue;
                }
                fd_set writable;
                FD_ZERO(&writable);
                FD_SET(client, &writable);
                timeval limit{5, 0};
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                if (select(client + 1, nullptr, &writable, nullptr, &limit) <= 0)
                    break;
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
        // Counts the work done since the last pass through the loop's top, including a connection
        // served while stop() was waiting.
        account();
    }

    QByteArray response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    // Guards cpu_; mutable so that the const cpu_seconds() can lock it.
    mutable std::mutex mutex_;
    double cpu_ = 0;
};

} // namespace lumivale::bench
