/*
 * Runs a real HTTP server on a free loopback port and answers from what the test has scripted. One
 * catch-all handler copies each request, records it and picks a reply by method and path, then
 * sends, delays, holds or drops it. Handlers and reply sequences exclude each other on a route,
 * and an unscripted route gets a 404. `m_mutex` guards the scripts, the recorded requests and the
 * release of held ones, while `m_replyOrder` keeps recording and choosing in one order.
 * Destruction frees held requests before it stops the server.
 */
#include "support/fake_back_office.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The query is not part of the key, so "GET /a?x=1" and "GET /a?x=2" share the script of "GET /a".
std::string routeKey(const std::string& method, const std::string& path)
{
    return method + " " + path;
}

std::string lower(std::string text)
{
    // `std::tolower` is undefined for negative values, so bytes are taken as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Shuts the server side of one connection before a byte of answer is written.
// cpp-httplib hands no socket to handlers, so it is found by its two ports.
void dropConnection(int serverPort, int clientPort)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Skips the standard streams, and "." and "..", which `atoi` turns into 0. Descriptors
        // that are not sockets fail `getsockname`, and the listening socket fails `getpeername` as
        // it has no peer.
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0
            || local.sin_family != AF_INET || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // The client may live in this same process, and its socket has the two ports swapped. With
        // server port 5000 and client port 40000, only the server's end has 5000 as local and
        // 40000 as peer.
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) {
            // The server still closes the descriptor itself afterwards.
            shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(fds);
}

} // namespace

bool FakeBackOffice::Request::hasHeader(const std::string& name) const
{
    // The constructor stores header names in lower case, so the name asked for is lowered too.
    return headers.count(lower(name)) > 0;
}

std::string FakeBackOffice::Request::header(const std::string& name) const
{
    const auto it = headers.find(lower(name));
    // An absent header and an empty one both give an empty string; `hasHeader` tells them apart.
    return it == headers.end() ? std::string() : it->second;
}

Json FakeBackOffice::Request::json() const
{
    return parseJsonLenient(body);
}

FakeBackOffice::Reply FakeBackOffice::Reply::json(int status, const Json& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

FakeBackOffice::Reply FakeBackOffice::Reply::envelope(const Json& data, const std::string& message, int status)
{
    // The status word follows the code: 201 gives "success", 404 gives "error".
    return json(status, Json{{"status", status < 400 ? "success" : "error"}, {"data", data}, {"message", message}});
}

FakeBackOffice::Reply FakeBackOffice::Reply::text(int status, std::string body, std::string contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

FakeBackOffice::Reply FakeBackOffice::Reply::redirect(std::string location, int status)
{
    Reply reply;
    reply.status = status;
    reply.body.clear();
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

FakeBackOffice::Reply FakeBackOffice::Reply::neverAnswer()
{
    Reply reply;
    // `serve` tests the mode first, so a delay set on this reply has no effect.
    reply.mode = Mode::NeverAnswer;
    return reply;
}

FakeBackOffice::Reply FakeBackOffice::Reply::closeWithoutAnswer()
{
    Reply reply;
    reply.mode = Mode::CloseWithoutAnswer;
    return reply;
}

FakeBackOffice::FakeBackOffice()
    : m_server(std::make_unique<httplib::Server>())
{
    const auto handle = [this](const httplib::Request& in, httplib::Response& out) {
        Request request;
        request.method = in.method;
        request.path = in.path;
        request.target = in.target;
        const auto queryStart = in.target.find('?');
        if (queryStart != std::string::npos)
            request.query = in.target.substr(queryStart + 1);
        for (const auto& [name, value] : in.headers)
            request.headers.emplace(lower(name), value);
        request.body = in.body;
        request.clientPort = in.remote_port;
        // The reply is chosen before `serve` begins, and the ordering lock is released by then, so
        // a delayed or held reply does not block other requests.
        serve(request, recordAndChooseReply(request), &out);
    };
    const std::string any = R"(.*)";
    m_server->Get(any, handle);
    m_server->Post(any, handle);
    m_server->Put(any, handle);
    m_server->Delete(any, handle);
    m_server->Patch(any, handle);
    // One request per connection: an idle kept-alive connection of the
    // program would hold the server's shutdown for its whole keep-alive timeout.
    m_server->set_keep_alive_max_count(1);

    // The port is bound before the thread starts, so `m_port` is known to `origin` and to the
    // handlers from the first request on.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // `stop` acts only on a running server; without this wait, a destructor called at once could
    // miss it and then join forever.
    while (!m_server->is_running())
        std::this_thread::yield();
}

FakeBackOffice::~FakeBackOffice()
{
    {
        // The flag is set under the mutex so that a request about to wait cannot miss it. Held
        // requests must wake before the join, because the server's thread waits for its workers to
        // finish.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString FakeBackOffice::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeBackOffice::script(const std::string& method, const std::string& path, Reply reply)
{
    scriptSequence(method, path, {std::move(reply)});
}

void FakeBackOffice::scriptSequence(const std::string& method, const std::string& path, std::vector<Reply> replies)
{
    std::lock_guard lock(m_mutex);
    // The latest script wins: a sequence removes the route's handler, as `scriptHandler` removes
    // its sequence. An empty list leaves the route answering 404.
    m_handlers.erase(routeKey(method, path));
    m_sequences[routeKey(method, path)] = std::move(replies);
}

void FakeBackOffice::scriptHandler(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_sequences.erase(routeKey(method, path));
    m_handlers[routeKey(method, path)] = std::move(handler);
}

std::vector<FakeBackOffice::Request> FakeBackOffice::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeBackOffice::Request> FakeBackOffice::requestsTo(const std::string& method, const std::string& path) const
{
    std::vector<Request> matching;
    // `requests` takes the lock and returns a copy, so the loop runs without it; locking here as
    // well would take `m_mutex` twice.
    for (const Request& request : requests()) {
        if (request.method == method && request.path == path)
            matching.push_back(request);
    }
    return matching;
}

void FakeBackOffice::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakeBackOffice::releaseHeld()
{
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag releases only the requests held now. One held at generation
        // 0 leaves when it becomes 1; one that starts waiting after that reads 1 and stays until
        // the next release.
        ++m_heldGeneration;
    }
    m_released.notify_all();
}

FakeBackOffice::Reply FakeBackOffice::recordAndChooseReply(const Request& request)
{
    // Requests take their replies in the order they are recorded: otherwise a
    // later request could take the scripted reply meant for an earlier one.
    std::lock_guard order(m_replyOrder);
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        const std::string key = routeKey(request.method, request.path);
        if (const auto it = m_handlers.find(key); it != m_handlers.end()) {
            handler = it->second;
        } else if (const auto seq = m_sequences.find(key); seq != m_sequences.end() && !seq->second.empty()) {
            Reply reply = seq->second.front();
            // The last reply is kept and repeated: with 500 then 200 scripted, the first request
            // gets 500 and the second and later ones get 200.
            if (seq->second.size() > 1)
                seq->second.erase(seq->second.begin());
            return reply;
        } else {
            return Reply::envelope(nullptr, "Route introuvable", 404);
        }
    }
    // Runs on a copy and without `m_mutex`, so a handler may script routes or read the requests.
    // `m_replyOrder` is still held: handlers run one at a time, and one that waited for another
    // request to arrive would block it.
    return handler(request);
}

void FakeBackOffice::serve(const Request& request, Reply reply, void* response)
{
    auto& out = *static_cast<httplib::Response*>(response);
    if (reply.mode == Reply::Mode::NeverAnswer) {
        std::unique_lock lock(m_mutex);
        const unsigned generation = m_heldGeneration;
        m_released.wait(lock, [this, generation] { return m_stopping || m_heldGeneration != generation; });
        // Reached only after a release or at shutdown, to end the exchange.
        out.status = 503;
        return;
    }
    // The delay also applies to a connection that is then closed without an answer.
    if (reply.delay.count() > 0)
        std::this_thread::sleep_for(reply.delay);
    if (reply.mode == Reply::Mode::CloseWithoutAnswer) {
        dropConnection(m_port, request.clientPort);
        return;
    }
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        out.set_header(name, value);
    if (!reply.chunked && !m_compression) {
        // A body given with its length is sent as it is.
        const size_t length = reply.body.size();
        // The body is moved into the provider, which the server calls after this function has
        // returned. Its length is read beforehand because the move may empty it.
        out.set_content_provider(length, reply.contentType,
                                 [body = std::move(reply.body)](size_t offset, size_t size, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, std::min(size, body.size() - offset));
                                 });
        return;
    }
    if (!reply.chunked) {
        // Handing over the whole body lets the library compress it when the client accepts that.
        out.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    out.set_chunked_content_provider(reply.contentType, [body = std::move(reply.body)](size_t offset, httplib::DataSink& sink) {
        // Sends at most 64 KiB per call: 150000 bytes go out as 65536, 65536 and 18928. An empty
        // body skips the write and goes straight to `done`, without which the provider would be
        // called again.
        const size_t length = std::min<size_t>(64 * 1024, body.size() - offset);
        if (length > 0 && !sink.write(body.data() + offset, length))
            return false;
        if (offset + length == body.size())
            sink.done();
        return true;
    });
}
