#pragma once

#include "core/utils/json.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A real HTTP/1.1 server on 127.0.0.1 (ephemeral port, own thread) that stands
// in for the back office: it answers scripted replies per route, records every
// request, and can hold an answer forever or drop the connection.
class FakeBackOffice final {
public:
    struct Request {
        std::string method;
        std::string path;   // without the query
        std::string query;  // without "?"
        std::string target; // as sent: path and query
        std::multimap<std::string, std::string> headers;
        std::string body;
        int clientPort = -1; // the connection's port on the client side

        bool hasHeader(const std::string& name) const;
        std::string header(const std::string& name) const;
        Json json() const;
    };

    struct Reply {
        enum class Mode { Answer, NeverAnswer, CloseWithoutAnswer };
        int status = 200;
        std::string body = R"({"status":"success","data":null,"message":"OK"})";
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};
        Mode mode = Mode::Answer;
        std::vector<std::pair<std::string, std::string>> headers;
        bool chunked = false; // sent in chunks with no length announced

        static Reply json(int status, const Json& body);
        static Reply envelope(const Json& data, const std::string& message = "OK", int status = 200);
        static Reply text(int status, std::string body, std::string contentType = "text/html");
        // A redirect to `location` (a path on this server or a full address).
        static Reply redirect(std::string location, int status = 302);
        static Reply neverAnswer();
        static Reply closeWithoutAnswer();
    };
    using Handler = std::function<Reply(const Request&)>;

    FakeBackOffice();
    ~FakeBackOffice();
    FakeBackOffice(const FakeBackOffice&) = delete;
    FakeBackOffice& operator=(const FakeBackOffice&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString origin() const;

    // Routes match the method and the full path (query left out). Unscripted
    // routes answer 404 with an error envelope.
    void script(const std::string& method, const std::string& path, Reply reply);
    // Replies used one per request; the last one repeats.
    void scriptSequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
    // Handlers run one at a time, in arrival order; a handler that blocks holds the requests behind it.
    void scriptHandler(const std::string& method, const std::string& path, Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& method, const std::string& path) const;
    void clearRequests();
    // Lets every request held so far go (answered 503); later ones are held again.
    void releaseHeld();
    // On (the default), a reply is compressed when the request's Accept-Encoding
    // asks for it; off, every reply goes as it is, so that a bench measures the
    // device rather than this server's encoder. Chunked replies are unaffected.
    void setCompression(bool on) { m_compression = on; }

private:
    Reply recordAndChooseReply(const Request& request);
    void serve(const Request& request, Reply reply, void* response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    // Held from recording a request until its reply is chosen (a handler runs
    // under it too, so handlers answer in arrival order and may call back in).
    std::mutex m_replyOrder;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    unsigned m_heldGeneration = 0;
    bool m_stopping = false;
    std::vector<Request> m_requests;
    std::map<std::string, std::vector<Reply>> m_sequences;
    std::map<std::string, Handler> m_handlers;
    std::atomic<bool> m_compression{true};
};
