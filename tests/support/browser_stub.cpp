/*
 * Records opened addresses and fetches pages with a blocking HTTP client, without a real browser.
 */
#include "support/browser_stub.h"

#include <httplib.h>

#include <memory>

std::string BrowserStub::Page::header(const std::string& name) const
{
    // The lookup is case-sensitive: location does not find Location.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

BrowserStub& BrowserStub::install(bool opens)
{
    auto stub = std::make_unique<BrowserStub>(opens);
    // Taken before the move, since stub is empty afterwards; the reference is valid only while the
    // installed slot keeps the object.
    BrowserStub& installed = *stub;
    UrlOpener::install(std::move(stub));
    return installed;
}

bool BrowserStub::openUrl(const QUrl& url)
{
    opened.push_back(url);
    return opens;
}

BrowserStub::Page BrowserStub::visit(const QUrl& url, bool followRedirect)
{
    const std::string origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                   .toString(QUrl::FullyEncoded)
                                   .toStdString();
    // Keeps path and query only, so /a?b=1#c is requested as /a?b=1.
    QUrl target = url.adjusted(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    std::string path = target.toString(QUrl::FullyEncoded).toStdString();
    if (path.empty())
        path = "/";

    httplib::Client client(origin);
    const auto result = client.Get(path.c_str());
    Page page;
    if (!result)
        return page;
    page.reached = true;
    page.status = result->status;
    page.body = result->body;
    for (const auto& [name, value] : result->headers)
        page.headers.emplace(name, value);
    // Passing false stops after one redirect, so a second one is returned as the page itself, with
    // its 3xx status.
    if (followRedirect && page.status >= 300 && page.status < 400 && result->has_header("Location"))
        return visit(QUrl::fromEncoded(QByteArray::fromStdString(result->get_header_value("Location"))), false);
    return page;
}
