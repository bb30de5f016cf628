#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A minimal HTTP/1.x listener on 127.0.0.1 for a browser's return. One thread
// polls every connection, so a slow client never holds another one up; each
// request head is capped in size and in time, and nothing is kept beyond the
// cap. The port is bound without SO_REUSEPORT: no other socket can share it.
class LoopbackListener final {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query; // as sent, still percent-encoded
    };
    struct Answer {
        int status = 200;
        std::string contentType;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Runs on the listener's thread, one request at a time.
    using Handler = std::function<Answer(const Request&)>;

    // Request line and headers of one request, together.
    static constexpr std::size_t kMaxRequestHead = 8 * 1024;
    // The whole head must arrive within this time, however it is dripped.
    static constexpr std::chrono::milliseconds kHeadDeadline{5000};
    // Connections held at once; a new one beyond it drops the oldest.
    static constexpr std::size_t kMaxConnections = 32;
    static constexpr std::chrono::milliseconds kCloseDeadline{2000};

    // Throws std::system_error when the socket cannot be bound.
    explicit LoopbackListener(Handler handler);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }

    // Stops listening and drops every connection; waits kCloseDeadline at most
    // for the thread, which is left to end alone past it. Returns false then.
    bool close();

    struct Loop;

private:
    std::shared_ptr<Loop> m_loop;
    std::thread m_thread;
    int m_port = 0;
};
