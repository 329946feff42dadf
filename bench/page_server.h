#pragma once

// A loopback HTTP/1.1 server for the benchmarks, run in a child process so that the benchmark's
// own CPU time and memory never include it. Keep-alive like a real web server (a connection
// serves request after request until the client closes it), a few threads on epoll, and one page
// per path "/item/{n}" of about `page_bytes` whose element #price shows the page's version. The
// versions and the count of accepted connections live in memory shared with the parent.
//
// Construct it before the benchmark starts any thread: the child is forked from the caller.

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivale::bench {

class PageServer final
{
public:
    PageServer(int pages, int threads = 2, int page_bytes = 45000) : pages_(pages)
    {
        shared_bytes_ = sizeof(Shared) + sizeof(std::atomic<unsigned>) * std::size_t(pages);
        void* memory = ::mmap(nullptr, shared_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            fail("mmap");
        shared_ = new (memory) Shared();
        versions_ = reinterpret_cast<std::atomic<unsigned>*>(static_cast<char*>(memory) + sizeof(Shared));
        for (int i = 0; i < pages; ++i)
            new (&versions_[i]) std::atomic<unsigned>(0);

        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4096) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail("listen");
        port_ = ntohs(address.sin_port);
        make_page(page_bytes);

        child_ = ::fork();
        if (child_ < 0)
            fail("fork");
        if (child_ == 0) {
            std::vector<std::thread> workers;
            for (int i = 0; i < threads; ++i)
                workers.emplace_back([this, listener] { serve(listener); });
            for (std::thread& worker : workers)
                worker.join();
            ::_exit(0);
        }
        ::close(listener);
    }

    ~PageServer() { stop(); }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void stop()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
        if (shared_) {
            ::munmap(shared_, shared_bytes_);
            shared_ = nullptr;
        }
    }

    int port() const { return port_; }
    // Connections accepted since the start.
    long long connections() const { return shared_->connections.load(); }
    long long requests() const { return shared_->requests.load(); }
    // The next answer for the page shows another price.
    void change(int page) { versions_[page].fetch_add(1); }

private:
    struct Shared
    {
        std::atomic<long long> connections{0};
        std::atomic<long long> requests{0};
    };

    struct Connection
    {
        std::string in;
        std::string out;
        std::size_t sent = 0;
        bool close_after = false;
    };

    [[noreturn]] static void fail(const char* what)
    {
        std::perror(what);
        std::exit(1);
    }

    // A shop-like page with rows of products; the price element sits in the middle.
    void make_page(int bytes)
    {
        std::string head = "<!doctype html><html><head><meta charset=\"utf-8\"><title>商品详情</title>"
                           "<style>.row{margin:0}</style></head><body><div id=\"main\">\n";
        std::string rows;
        for (int i = 0; int(head.size() + rows.size()) < bytes / 2; ++i)
            rows += "<div class=\"row\"><span class=\"name\">推荐商品 " + std::to_string(i) +
                    "</span><span class=\"old\">" + std::to_string(100 + i % 50) + ".00</span></div>\n";
        prefix_ = head + rows + "<div class=\"buy\"><span id=\"price\">";
        suffix_ = "</span></div>\n" + rows + "</div></body></html>\n";
    }

    void answer(Connection& connection, const std::string& path)
    {
        shared_->requests.fetch_add(1, std::memory_order_relaxed);
        long page = -1;
        if (path.rfind("/item/", 0) == 0)
            page = std::strtol(path.c_str() + 6, nullptr, 10);
        if (page < 0 || page >= pages_) {
            connection.out += "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            return;
        }
        const std::string price = std::to_string(99 + versions_[page].load(std::memory_order_relaxed)) + ".50";
        const std::size_t length = prefix_.size() + price.size() + suffix_.size();
        connection.out += "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
        connection.out += std::to_string(length);
        connection.out += connection.close_after ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
        connection.out += prefix_;
        connection.out += price;
        connection.out += suffix_;
    }

    // Answers every complete request in the buffer; pipelined requests are answered in order.
    void take_requests(Connection& connection)
    {
        for (;;) {
            const std::size_t end = connection.in.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            std::string head = connection.in.substr(0, end);
            connection.in.erase(0, end + 4);
            for (char& c : head)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t space = head.find(' ');
            const std::size_t second = head.find(' ', space + 1);
            const std::string path =
                space == std::string::npos ? std::string() : head.substr(space + 1, second - space - 1);
            connection.close_after =
                head.find("\r\nconnection: close") != std::string::npos || head.find(" http/1.0") != std::string::npos;
            answer(connection, path);
            if (connection.close_after)
                return;
        }
    }

    // Sends what is pending; false when the connection is done (error, or closed after its answer).
    static bool send_pending(int fd, Connection& connection)
    {
        while (connection.sent < connection.out.size()) {
            const ssize_t n = ::send(fd, connection.out.data() + connection.sent,
                                     connection.out.size() - connection.sent, MSG_NOSIGNAL);
            if (n > 0) {
                connection.sent += std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false;
        }
        connection.out.clear();
        connection.sent = 0;
        return !connection.close_after;
    }

    void serve(int listener)
    {
        const int poll = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.fd = listener;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
        std::unordered_map<int, Connection> connections;
        const auto drop = [&](int fd) {
            ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            connections.erase(fd);
        };
        epoll_event ready[64];
        char buffer[16384];
        for (;;) {
            const int count = ::epoll_wait(poll, ready, 64, -1);
            for (int k = 0; k < count; ++k) {
                const int fd = ready[k].data.fd;
                if (fd == listener) {
                    for (;;) {
                        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (client < 0)
                            break;
                        shared_->connections.fetch_add(1);
                        connections[client];
                        epoll_event add{};
                        add.events = EPOLLIN | EPOLLRDHUP;
                        add.data.fd = client;
                        ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &add);
                    }
                    continue;
                }
                Connection& connection = connections[fd];
                bool open = true;
                if (ready[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    for (;;) {
                        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                        if (n > 0) {
                            connection.in.append(buffer, std::size_t(n));
                            continue;
                        }
                        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                            open = false;
                        break;
                    }
                    take_requests(connection);
                }
                // A peer that closed reads nothing more.
                if (!open || (!connection.out.empty() && !send_pending(fd, connection))) {
                    drop(fd);
                    continue;
                }
                epoll_event change{};
                change.events = EPOLLIN | EPOLLRDHUP | (connection.out.empty() ? 0u : unsigned(EPOLLOUT));
                change.data.fd = fd;
                ::epoll_ctl(poll, EPOLL_CTL_MOD, fd, &change);
            }
        }
    }

    int pages_;
    int port_ = 0;
    pid_t child_ = -1;
    std::size_t shared_bytes_ = 0;
    Shared* shared_ = nullptr;
    std::atomic<unsigned>* versions_ = nullptr;
    std::string prefix_;
    std::string suffix_;
};

} // namespace lumivale::bench
