/*
 * Runs a small HTTP server on the loopback address with a thread of its own, where a handler
 * answers GET requests. The constructor binds a port and starts the thread, which serves its
 * connections from one poll() loop without blocking on any socket. A connection is read to the end
 * of its head, answered once, drained briefly and closed. Owner and thread share one Loop, and
 * close() stops the thread through a flag and a pipe. The handler runs on that thread, so a slow
 * one holds up every connection.
 */
#include "core/auth/loopback_listener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <list>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using ListenerClock = std::chrono::steady_clock;

// After the answer, what the client still sends is read and dropped for a
// short while, so closing does not reset the connection before the answer is
// read; past these bounds the connection is simply closed.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{100};

// Goes from Reading to Writing to Lingering and never back; an fd of -1 marks it for removal.
// Destruction does not close the descriptor, so it must be closed before the entry leaves the
// list.
struct ListenerConnection {
    enum class Phase { Reading, Writing, Lingering };
    int fd = -1;
    Phase phase = Phase::Reading;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    std::size_t dropped = 0;
    // Limits a whole phase: bytes that arrive do not extend it, so a client sending one byte at a
    // time is cut off too.
    ListenerClock::time_point deadline;
};

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// Header names and values are written as given, so they must hold no line break. The length counts
// the body's bytes.
std::string serialise(const LoopbackListener::Answer& answer)
{
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
    if (!answer.contentType.empty())
        out += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += answer.body;
    return out;
}

LoopbackListener::Answer bare(int status)
{
    LoopbackListener::Answer answer;
    answer.status = status;
    return answer;
}

// "GET /path?query HTTP/1.1"; anything else is refused whole.
bool parseRequestLine(const std::string& line, LoopbackListener::Request& request)
{
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is "/a?b=1", split into
    // path "/a" and query "b=1". A third space refuses the line.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos)
        return false;
    request.method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    if (line.compare(second + 1, 7, "HTTP/1.") != 0 || target.empty() || target.front() != '/')
        return false;
    const std::size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    request.query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    return !request.method.empty();
}

void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// Shared by the owner and the thread, and freed by whichever lets go last. Once the thread runs,
// the owner touches only stopping, wakeWrite and finished; the rest belongs to the thread, so no
// lock is needed.
struct LoopbackListener::Loop {
    Handler handler;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> stopping{false};
    ListenerClock::time_point acceptPausedUntil;
    std::promise<void> finished;
    std::list<ListenerConnection> connections;

    ~Loop()
    {
        closeQuietly(listenFd);
        closeQuietly(wakeRead);
        closeQuietly(wakeWrite);
    }

    void run();
    void acceptAll(ListenerClock::time_point now);
    void readFrom(ListenerConnection& connection, ListenerClock::time_point now);
    void answer(ListenerConnection& connection, const Answer& answer, ListenerClock::time_point now);
    void writeTo(ListenerConnection& connection, ListenerClock::time_point now);
    void linger(ListenerConnection& connection);
};

void LoopbackListener::Loop::run()
{
    std::vector<pollfd> polled;
    while (!stopping.load()) {
        polled.clear();
        polled.push_back({wakeRead, POLLIN, 0});
        // Out of descriptors, the pending connection stays readable: it is
        // left alone a moment rather than retried in a busy loop.
        const bool accepting = ListenerClock::now() >= acceptPausedUntil;
        polled.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
        // While accepting is paused, the wait must end with the pause, or a pending connection
        // could sit there indefinitely.
        auto nearest = accepting ? ListenerClock::time_point::max() : acceptPausedUntil;
        for (const ListenerConnection& connection : connections) {
            const short events = connection.phase == ListenerConnection::Phase::Writing ? POLLOUT : POLLIN;
            polled.push_back({connection.fd, events, 0});
            nearest = std::min(nearest, connection.deadline);
        }
        int timeout = -1;
        if (nearest != ListenerClock::time_point::max()) {
            // Rounded up: 0.3 ms cut to 0 would make poll() return at once, over and over, until
            // the deadline. A deadline already past gives 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - ListenerClock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            break;
        if (polled[0].revents != 0 || stopping.load())
            break;

        const auto now = ListenerClock::now();
        // Connections accepted now are polled from the next turn; the
        // indexes below stay those of this turn's list.
        std::size_t index = 2;
        for (auto it = connections.begin(); it != connections.end(); ++index) {
            ListenerConnection& connection = *it;
            const short events = polled[index].revents;
            if (events != 0) {
                if (connection.phase == ListenerConnection::Phase::Reading)
                    readFrom(connection, now);
                else if (connection.phase == ListenerConnection::Phase::Writing)
                    writeTo(connection, now);
                else
                    linger(connection);
            }
            // Comes after the events, so a request completed right at the limit is still answered
            // and gets a new deadline.
            if (connection.fd >= 0 && now >= connection.deadline)
                closeQuietly(connection.fd);
            it = connection.fd < 0 ? connections.erase(it) : std::next(it);
        }
        if (polled[1].revents != 0)
            acceptAll(now);
    }
    for (ListenerConnection& connection : connections)
        closeQuietly(connection.fd);
    connections.clear();
    closeQuietly(listenFd);
}

void LoopbackListener::Loop::acceptAll(ListenerClock::time_point now)
{
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN means the queue is empty; after EINTR or ECONNABORTED the next poll() reports
            // what still waits. Other errors, such as too many open descriptors, start the pause.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                acceptPausedUntil = now + kAcceptPause;
            return;
        }
        // At the limit the oldest connection gives way, whatever its phase, so idle clients cannot
        // keep new ones out.
        if (connections.size() >= kMaxConnections) {
            closeQuietly(connections.front().fd);
            connections.pop_front();
        }
        ListenerConnection connection;
        connection.fd = fd;
        connection.deadline = now + kHeadDeadline;
        connections.push_back(std::move(connection));
    }
}

// Called only while the input is within the cap, since a longer head is answered at once and
// leaves the Reading phase. The subtraction below therefore gives at least 1.
void LoopbackListener::Loop::readFrom(ListenerConnection& connection, ListenerClock::time_point now)
{
    char buffer[4096];
    // One byte past the cap is enough to know the head is too long.
    const std::size_t room = std::min(sizeof buffer, kMaxRequestHead + 1 - connection.in.size());
    const ssize_t got = ::recv(connection.fd, buffer, room, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closeQuietly(connection.fd);
        return;
    }
    if (got < 0)
        return;
    // The blank line may be split between two reads. With 100 bytes held the search starts at 97,
    // so up to three of its four bytes can lie in the old part.
    const std::size_t searchFrom = connection.in.size() >= 3 ? connection.in.size() - 3 : 0;
    connection.in.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = connection.in.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos || end + 4 > kMaxRequestHead) {
        // No line feed in all that input means the request line alone is too long (414); otherwise
        // the head as a whole is (431).
        if (connection.in.size() > kMaxRequestHead)
            answer(connection, bare(connection.in.find('\n') == std::string::npos ? 414 : 431), now);
        return;
    }
    Request request;
    if (!parseRequestLine(connection.in.substr(0, connection.in.find("\r\n")), request)) {
        answer(connection, bare(400), now);
        return;
    }
    if (request.method != "GET") {
        answer(connection, bare(405), now);
        return;
    }
    Answer reply;
    try {
        reply = handler(request);
    } catch (...) { // the handler's owner reports its own failures; the browser gets a plain error
        reply = bare(500);
    }
    answer(connection, reply, now);
}

void LoopbackListener::Loop::answer(ListenerConnection& connection, const Answer& reply, ListenerClock::time_point now)
{
    connection.in.clear();
    connection.in.shrink_to_fit();
    connection.out = serialise(reply);
    connection.phase = ListenerConnection::Phase::Writing;
    connection.deadline = now + kHeadDeadline;
    writeTo(connection, now);
}

void LoopbackListener::Loop::writeTo(ListenerConnection& connection, ListenerClock::time_point now)
{
    while (connection.sent < connection.out.size()) {
        // With MSG_NOSIGNAL a vanished client gives an error here instead of a SIGPIPE, which by
        // default ends the program.
        const ssize_t put = ::send(connection.fd, connection.out.data() + connection.sent,
            connection.out.size() - connection.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closeQuietly(connection.fd);
            return;
        }
        connection.sent += static_cast<std::size_t>(put);
    }
    ::shutdown(connection.fd, SHUT_WR);
    connection.phase = ListenerConnection::Phase::Lingering;
    connection.deadline = now + kLingerTime;
}

void LoopbackListener::Loop::linger(ListenerConnection& connection)
{
    char buffer[4096];
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0)
        connection.dropped += static_cast<std::size_t>(got);
    // The limit is 262,144 bytes: 64 full reads of 4096 reach it exactly, and one more byte
    // closes. Zero means the client has closed its side.
    if (got == 0 || connection.dropped > kLingerBytes
        || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        closeQuietly(connection.fd);
}

// Throws std::system_error when a required call fails. Each descriptor is put in the loop as soon
// as it exists, so ~Loop() closes it on such an exit.
LoopbackListener::LoopbackListener(Handler handler) : m_loop(std::make_shared<Loop>())
{
    m_loop->handler = std::move(handler);
    const auto fail = [](const char* what) { throw std::system_error(errno, std::generic_category(), what); };

    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        fail("pipe");
    m_loop->wakeRead = wake[0];
    m_loop->wakeWrite = wake[1];

    m_loop->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_loop->listenFd < 0)
        fail("socket");
    // Lets a later attempt bind a port whose old connections linger in
    // TIME_WAIT; unlike SO_REUSEPORT it never lets two sockets listen on it.
    const int yes = 1;
    ::setsockopt(m_loop->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The loopback address keeps other machines from connecting. Port 0 lets the system pick a
    // free one, which getsockname() reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_loop->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (::listen(m_loop->listenFd, SOMAXCONN) != 0)
        fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(m_loop->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("getsockname");
    m_port = ntohs(address.sin_port);

    // Started last, so that a failure above leaves no running thread behind. Its own share keeps
    // the loop alive if close() stops waiting for it.
    m_thread = std::thread([loop = m_loop] {
        loop->run();
        loop->finished.set_value();
    });
}

LoopbackListener::~LoopbackListener()
{
    close();
}

// Returns false when the thread has not ended within kCloseDeadline, as when a handler is still
// running. That handler may then go on after the return, so what it uses must outlive the
// listener. Later calls find no joinable thread and return true.
bool LoopbackListener::close()
{
    if (!m_thread.joinable())
        return true;
    m_loop->stopping.store(true);
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_loop->wakeWrite, &wake, 1);
    const bool inTime
        = m_loop->finished.get_future().wait_for(kCloseDeadline) == std::future_status::ready;
    if (inTime)
        m_thread.join();
    else
        m_thread.detach(); // it holds its own share of the loop and ends at its next turn
    return inTime;
}
