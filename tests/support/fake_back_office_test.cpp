/*
 * Runs FakeBackOffice over real loopback connections, with Qt's network stack as the client and a
 * plain httplib client where the bytes on the wire matter. Each test starts its own server,
 * scripts a route, sends requests through `send`, which `awaitTask` drives to its result, and then
 * checks the answers or the recorded requests.
 */
#include "support/fake_back_office.h"

#include "support/await_task.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using testsupport::awaitTask;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The request and body are taken by value so that the suspended coroutine keeps its own copies;
// the manager is only pointed to and must outlive the task.
QCoro::Task<Answer> send(QNetworkAccessManager* manager, QNetworkRequest request, QByteArray body = {})
{
    // An empty body selects GET, so this helper cannot send a POST without content.
    std::unique_ptr<QNetworkReply> reply(body.isEmpty() ? manager->get(request) : manager->post(request, body));
    co_await reply.get();
    // When no HTTP answer arrived, the status attribute is an invalid QVariant and `toInt` gives
    // 0.
    co_return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
}

TEST(FakeBackOffice, RecordsRequestsAndAnswersScriptedReplies)
{
    FakeBackOffice server;
    // Two replies serve three POSTs: 200 first, then 422, then 422 again because the last entry
    // repeats.
    server.scriptSequence("POST", "/api/v1/x", {FakeBackOffice::Reply::envelope({{"id", 1}}), FakeBackOffice::Reply::json(422, {{"message", "non"}})});
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.origin() + "/api/v1/x?all=1"));
    request.setRawHeader("X-Tenant-ID", "9");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");

    const Answer first = awaitTask(send(&manager, request, R"({"a":1})"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(Json::parse(first.body.toStdString())["data"]["id"], 1);
    EXPECT_EQ(awaitTask(send(&manager, request, "{}")).status, 422);
    EXPECT_EQ(awaitTask(send(&manager, request, "{}")).status, 422);

    const auto recorded = server.requestsTo("POST", "/api/v1/x");
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].query, "all=1");
    // Set above as X-Tenant-ID; HTTP header names ignore case, so the lower-case lookup has to
    // find it.
    EXPECT_EQ(recorded[0].header("x-tenant-id"), "9");
    EXPECT_EQ(recorded[0].json()["a"], 1);
    EXPECT_EQ(awaitTask(send(&manager, QNetworkRequest(QUrl(server.origin() + "/nowhere")))).status, 404);
}

TEST(FakeBackOffice, CanDropTheConnection)
{
    FakeBackOffice server;
    server.script("GET", "/drop", FakeBackOffice::Reply::closeWithoutAnswer());
    QNetworkAccessManager manager;
    const Answer answer = awaitTask(send(&manager, QNetworkRequest(QUrl(server.origin() + "/drop"))));
    EXPECT_NE(answer.error, QNetworkReply::NoError);
}

// The device advertises compression; the server compresses unless told not
// to, and the device reads the same answer either way.
TEST(FakeBackOffice, CompressesAsAskedUnlessToldNotTo)
{
    FakeBackOffice server;
    Json big = Json::array();
    for (int i = 0; i < 500; ++i)
        big.push_back({{"id", i}, {"nom", "Client " + std::to_string(i)}});
    const FakeBackOffice::Reply reply = FakeBackOffice::Reply::envelope(big);
    server.script("GET", "/list", reply);
    QNetworkAccessManager manager;
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        server.setCompression(compress);
        httplib::Client raw("127.0.0.1", server.port());
        // Keeps the body as it was sent. If httplib decoded it, the body would equal `reply.body`
        // in both rounds and the comparison would prove nothing.
        raw.set_decompress(false);
        const auto answer = raw.Get("/list", {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->get_header_value("Content-Encoding"), compress ? "br" : "");
        EXPECT_EQ(answer->body == reply.body, !compress);

        // Qt asks for compression itself and decodes the answer before `readAll`, so the body must
        // match in both rounds.
        const Answer read = awaitTask(send(&manager, QNetworkRequest(QUrl(server.origin() + "/list"))));
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body.toStdString(), reply.body);
    }
}

} // namespace
