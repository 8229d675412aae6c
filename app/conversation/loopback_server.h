#pragma once

// The HTTP server under serve mode: the library's server with a deeper listen
// queue and a whole deadline for each request's head and body, so clients that
// send a byte now and then cannot hold every worker. A request that has not
// arrived whole within the deadline is answered 408 and its connection closed.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace ostrevane {

// The error text of a 408 answer.
inline constexpr const char* kRequestTimeoutText = "the request did not arrive whole in time";

class LoopbackServer : public httplib::Server {
public:
    // The time from a request's first byte to its last; 10 s unless set
    // before listening.
    void set_request_deadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
    std::chrono::milliseconds request_deadline() const { return deadline_; }

    // Takes a socket that listens already (the library's own would listen
    // with a queue of 5, which a burst of clients overflows); listen_after_bind()
    // then serves it and closes it when stopped.
    void adopt(socket_t listening) { svr_sock_ = listening; }

    // True on a worker while the request it reads ran out of time; a route
    // that reads the body answers 408 then.
    static bool request_timed_out();

    // Connections a worker has taken up so far; any thread.
    std::size_t connections_taken() const { return taken_.load(); }

private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds deadline_{10000};
    std::atomic<std::size_t> taken_{0};
};

}  // namespace ostrevane
