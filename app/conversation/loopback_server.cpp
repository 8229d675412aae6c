/*
 * Serves a connection request by request through a stream that holds all reads of a request to one
 * deadline. process_and_close_socket() waits for the first byte, starts the deadline, and lets the
 * library parse and route from the stream. A wait for input that runs past the deadline sets the
 * thread's timed_out flag, which leads to the 408 written here and is what request_timed_out()
 * tells a route on the same thread.
 */
#include "app/conversation/loopback_server.h"

#include "app/conversation/socket_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace ostrevane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Kept per thread because request_timed_out() is static and has no stream to ask. It is reset at
// the start of each request and at the end of the connection, so a later one on this worker does
// not inherit it.
thread_local bool timed_out = false;

bool wait_for(socket_t fd, short events, std::chrono::milliseconds limit) {
    // A negative limit becomes 0, since poll-style calls take a negative timeout as waiting
    // without end.
    const int wait = static_cast<int>(std::max<int64_t>(0, limit.count()));
    return wait_socket(fd, events, wait);
}

// A socket stream like the library's own, whose reads share one deadline per
// request instead of a timeout per receive.
class DeadlineStream : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    void start_request(std::chrono::milliseconds deadline) {
        deadline_ = SteadyClock::now() + deadline;
        timed_out = false;
    }
    // Waits for the next request's first byte, at most `limit`, in short
    // steps so that a stopping server is seen.
    bool wait_request(std::chrono::milliseconds limit, const std::atomic<socket_t>& listening) {
        // Bytes left in the buffer after the last request already belong to the next, and the
        // socket would not report them.
        if (begin_ < end_) return true;
        const auto until = SteadyClock::now() + limit;
        while (listening != INVALID_SOCKET) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            if (left.count() <= 0) return false;
            // Steps of at most 100 ms let the loop notice soon that the listening socket is gone.
            if (wait_for(sock_, POLLIN, std::min(left, std::chrono::milliseconds(100)))) return true;
        }
        return false;
    }

    // Within the read timeout and what is left of the deadline.
    bool is_readable() const override {
        if (begin_ < end_) return true;
        // The nearer limit holds: with a read timeout of 5 s and 2 s left of the deadline, the
        // wait is 2 s.
        const auto until = std::min(deadline_, SteadyClock::now() + read_timeout_);
        for (;;) {
            // Rounded up, so 0.4 ms left still waits 1 ms instead of becoming 0 and ending before
            // the time is reached.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
            if (left.count() <= 0) break;
            if (wait_for(sock_, POLLIN, left)) return true;
        }
        // A read timeout with time left on the deadline returns false without setting the flag.
        if (SteadyClock::now() >= deadline_) timed_out = true;
        return false;
    }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        // The socket is read only once the buffer is drained, so a call may return less than asked
        // for: 10 bytes held and 100 wanted gives 10. A close (0) or an error is passed on as it
        // came.
        if (begin_ == end_) {
            if (!is_readable()) return -1;
            const ssize_t got = receive_some(sock_, buffer_, sizeof buffer_);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override { return send_waiting(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    ssize_t send_waiting(const char* ptr, size_t size) {
        if (!wait_for(sock_, POLLOUT, write_timeout_)) return -1;
        return send_some(sock_, ptr, size);
    }

    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        const int got = remote ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length)
                               : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length);
        // On failure ip and port keep the values the caller gave them.
        if (got != 0) return;
        char host[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), length, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            ip = host;
        }
        port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }

    socket_t sock_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
    char buffer_[4096];
    size_t begin_ = 0;
    size_t end_ = 0;
};

std::chrono::milliseconds milliseconds(time_t seconds, time_t microseconds) {
    // 5 s and 250000 microseconds give 5250 ms; a remainder under a millisecond is cut off.
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

}  // namespace

bool LoopbackServer::request_timed_out() { return timed_out; }

// As the library serves a connection (up to its keep-alive count of requests,
// each after at most its keep-alive wait), but through a stream whose reads
// keep the request's deadline.
bool LoopbackServer::process_and_close_socket(socket_t sock) {
    ++taken_;
    DeadlineStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                          milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    for (size_t count = keep_alive_max_count_; count > 0; --count) {
        if (!stream.wait_request(std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_)) break;
        stream.start_request(deadline_);
        bool connection_closed = false;
        // The last request allowed, at a count of 1, is processed with the order to close the
        // connection.
        ok = process_request(stream, count == 1, connection_closed, nullptr);
        if (!ok && timed_out) {
            // The head never came whole: nothing has been answered yet.
            const std::string body = "{\"error\":\"" + std::string(kRequestTimeoutText) + "\"}";
            const std::string reply = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            stream.write(reply.data(), reply.size());
        }
        if (!ok || connection_closed) break;
    }
    timed_out = false;
    shut_and_close(sock);
    return ok;
}

}  // namespace ostrevane
