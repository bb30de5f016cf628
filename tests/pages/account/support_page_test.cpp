/*
 * Tests the support form: when it may be sent, what is sent or kept, and how its messaging button
 * falls back from one link to the next. The entry-screen fixture supplies the navigation stack,
 * the fake server and the toast texts, while a replaceable URL opener records links instead of
 * starting a browser. Opening the page sets a fresh home page below it, so leaving brings the
 * depth back to 1. Sending is started by the button or directly through the submit coroutine, and
 * its end shows in the sending flag or in a toast.
 */
#include "pages/account/support_page.h"

#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "core/values/support_contact_settings.h"
#include "pages/entry/login_page_fixture.h"
#include "support/browser_stub.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

using testsupport::waitUntil;

namespace {

// Opens the app link only when `appOpens`, the web link only when `webOpens`.
class SelectiveOpener final : public UrlOpener {
public:
    // `appThrows` takes precedence over `appOpens` and concerns the app link only.
    SelectiveOpener(bool appOpens, bool webOpens, bool appThrows = false)
        : m_appOpens(appOpens), m_webOpens(webOpens), m_appThrows(appThrows) {}

    bool openUrl(const QUrl& url) override
    {
        // Recorded before the outcome is decided, so an attempt that throws is counted as well.
        tried->push_back(url);
        if (url.scheme() == QLatin1String("whatsapp")) {
            if (m_appThrows)
                throw std::runtime_error("NO_HANDLER");
            return m_appOpens;
        }
        return m_webOpens;
    }

    // Shared, because the opener itself is handed over to UrlOpener::install(); the test keeps
    // this pointer to read the attempts afterwards.
    std::shared_ptr<std::vector<QUrl>> tried = std::make_shared<std::vector<QUrl>>();

private:
    bool m_appOpens;
    bool m_webOpens;
    bool m_appThrows;
};

// Holds the page opened last; the helpers look widgets up in it, so open() has to come first in
// each test.
class SupportPageTest : public EntryScreenTest {
protected:
    // May be called again in the same test: the home page is replaced and `page` then points at
    // the new form.
    SupportPage* open()
    {
        auto* home = new QLabel(QStringLiteral("home"));
        stack().setHome(home);
        page = new SupportPage();
        launchDetached(stack().push(page, QStringLiteral("support")));
        testsupport::flushEvents();
        return page;
    }

    QPlainTextEdit* description() { return page->findChild<QPlainTextEdit*>("supportDescription"); }
    QLineEdit* contact() { return page->findChild<QLineEdit*>("supportContact"); }
    QPushButton* send() { return page->findChild<QPushButton*>("supportSend"); }
    QString label(const char* name) { return page->findChild<QLabel*>(name)->text(); }

    // The tiles of the grid `name` that are drawn selected.
    QStringList selectedTiles(const QString& name)
    {
        QStringList out;
        for (QToolButton* tile : page->findChildren<QToolButton*>()) {
            // The underscore belongs to the prefix, so a grid whose name merely begins with `name`
            // is not matched. Selection is read from the dynamic property that marks the tile.
            if (tile->objectName().startsWith(name + "_") && tile->property("selected").toBool())
                out << tile->objectName();
        }
        return out;
    }

    // Installs a new opener for every call, so the returned list holds the attempts of this click
    // alone. The list is read as soon as click() returns, which means the page has to try its
    // links within the click.
    static std::vector<QUrl> openWith(SupportPage* page, bool appOpens, bool webOpens, bool appThrows = false)
    {
        auto opener = std::make_unique<SelectiveOpener>(appOpens, webOpens, appThrows);
        // Taken before the move, after which `opener` is empty.
        auto tried = opener->tried;
        UrlOpener::install(std::move(opener));
        page->findChild<QPushButton*>("supportWhatsApp")->click();
        return *tried;
    }

    // Set by open() and owned by the navigation stack's side, not by the fixture.
    SupportPage* page = nullptr;
};

// The send button follows the trimmed description (8 characters) and a
// non-blank contact; the counter counts every character typed.
TEST_F(SupportPageTest, SendNeedsEightTrimmedCharactersAndAContact)
{
    open();
    EXPECT_EQ(label("supportCounter"), "0/5000");
    EXPECT_EQ(label("supportAnswerLine"), SupportPage::kNoContactLine);

    struct Case {
        const char* text;
        const char* contact;
        bool enabled;
    };
    // "  1234567  " counts 11 characters but only 7 after trimming, so it is refused; "  12345678
    // " counts 12 and reaches the 8 needed. The last two rows have enough text but a blank or
    // empty contact.
    const Case cases[] = {
        {"  1234567  ", "0810000000", false},
        {"  12345678  ", "0810000000", true},
        {"  12345678  ", "   ", false},
        {"12345678", "", false},
    };
    for (const Case& test : cases) {
        description()->setPlainText(QString::fromLatin1(test.text));
        contact()->setText(QString::fromLatin1(test.contact));
        EXPECT_EQ(send()->isEnabled(), test.enabled) << test.text << "|" << test.contact;
        // The button and the check behind it must agree, as _submit() can also be called without
        // the button.
        EXPECT_EQ(page->_canSubmit(), test.enabled) << test.text << "|" << test.contact;
        EXPECT_EQ(label("supportCounter"), QStringLiteral("%1/5000").arg(qstrlen(test.text))) << test.text;
    }
    // The last row left the contact empty, so the line is back to its first wording.
    EXPECT_EQ(label("supportAnswerLine"), SupportPage::kNoContactLine);
    contact()->setText(QStringLiteral("  awa@shop.test "));
    EXPECT_EQ(label("supportAnswerLine"), "Reponse a : awa@shop.test");
    // What the user types is never read as markup.
    contact()->setText(QStringLiteral("<b>Awa</b>"));
    EXPECT_EQ(page->findChild<QLabel*>("supportAnswerLine")->textFormat(), Qt::PlainText);
}

// Typing stops at 5000 characters.
TEST_F(SupportPageTest, DescriptionStopsAt5000)
{
    open();
    // One character below the limit: "b" still fits, while "c" and "d" are dropped, which leaves a
    // text ending in "ab".
    description()->setPlainText(QString(4999, QLatin1Char('a')));
    // Setting the text leaves the cursor at the start; without this move the typed letter would
    // land in front.
    description()->moveCursor(QTextCursor::End);
    QTest::keyClicks(description(), QStringLiteral("bcd"));
    EXPECT_EQ(description()->toPlainText().size(), 5000);
    EXPECT_TRUE(description()->toPlainText().endsWith("ab"));
    EXPECT_EQ(label("supportCounter"), "5000/5000");
}

// The server cannot be reached: the request is kept, the description emptied,
// the contact and the choices kept.
TEST_F(SupportPageTest, UnreachableServerKeepsTheRequest)
{
    server.script("POST", "/api/v1/tiravend/support-requests", FakeBackOffice::Reply::closeWithoutAnswer());
    open();
    page->findChild<QToolButton*>("supportType_question")->click();
    page->findChild<QToolButton*>("supportModule_WUZ")->click();
    description()->setPlainText(QStringLiteral("  La caisse ne s'ouvre plus  "));
    contact()->setText(QStringLiteral(" 0810000000 "));
    send()->click();
    // Read before any event runs, so the page has to enter its sending state within the click
    // itself. Cancelling is blocked for that time.
    EXPECT_TRUE(page->isSending());
    EXPECT_FALSE(page->findChild<QPushButton*>("supportCancel")->isEnabled());
    ASSERT_TRUE(waitUntil([this] { return !page->isSending(); }));
    EXPECT_EQ(toastTexts(), QStringList{SupportPage::kKeptText});
    EXPECT_TRUE(description()->toPlainText().isEmpty());
    // The field keeps its spaces as typed, whereas the stored request below holds the trimmed
    // contact.
    EXPECT_EQ(contact()->text(), " 0810000000 ");
    EXPECT_EQ(page->type(), "question");
    EXPECT_EQ(page->module(), "WUZ");

    // If nothing was kept, the fallback parses as an empty array and the size check reports it,
    // instead of the parser failing.
    const Json kept = Json::parse(
        PreferencesStore::instance().getString(QStringLiteral("tiravend_local_support_requests")).value_or("[]").toStdString());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].value("description", ""), "La caisse ne s'ouvre plus");
    EXPECT_EQ(kept[0].value("contact", ""), "0810000000");
    EXPECT_EQ(kept[0].value("module", ""), "WUZ");
    EXPECT_EQ(kept[0].value("type", ""), "question");
}

// An accepted request says so; a form refused by validation sends nothing.
TEST_F(SupportPageTest, AcceptedRequestAndValidation)
{
    server.script("POST", "/api/v1/tiravend/support-requests", FakeBackOffice::Reply::json(201, {{"ok", true}}));
    open();
    // Called directly because the button is disabled while the form is empty. The coroutine must
    // make its own check and show both errors at once.
    launchDetached(page->_submit());
    testsupport::flushEvents();
    EXPECT_EQ(label("supportDescriptionError"), "Decrivez votre demande en quelques mots.");
    EXPECT_EQ(label("supportContactError"), "Indiquez un contact pour la reponse.");
    EXPECT_TRUE(server.requests().empty());

    description()->setPlainText(QStringLiteral("Impression du ticket impossible"));
    contact()->setText(QStringLiteral("awa@shop.test"));
    send()->click();
    ASSERT_TRUE(waitUntil([this] { return !toastTexts().isEmpty(); }));
    EXPECT_EQ(toastTexts(), QStringList{SupportPage::kSentText});
    const auto sent = server.requestsTo("POST", "/api/v1/tiravend/support-requests");
    ASSERT_EQ(sent.size(), 1u);
    // No tile was touched, so the request carries the choices the form opens with.
    EXPECT_EQ(sent[0].json().value("type", ""), "bug");
    EXPECT_EQ(sent[0].json().value("module", ""), "TiraVend");
}

// The app link first, with the chosen module in the message; then the web
// link; then the number in a snack bar.
TEST_F(SupportPageTest, MessagingFallsBackToTheWebThenToTheNumber)
{
    open();
    page->findChild<QToolButton*>("supportModule_PaxiDru")->click();
    std::vector<QUrl> tried = openWith(page, true, true);
    // When the app link opens, the web link must not be tried at all.
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].scheme(), "whatsapp");
    const QUrlQuery query(tried[0]);
    EXPECT_EQ(query.queryItemValue("phone"), SupportContactSettings::phoneDigits);
    // The message is percent-encoded in the link, so it is decoded fully before the comparison.
    EXPECT_EQ(query.queryItemValue("text", QUrl::FullyDecoded), "Bonjour Valdrino, jai besoin daide sur PaxiDru.");

    // The app link can fail in two ways, by returning false or by throwing, and both must lead to
    // the web link.
    for (const bool appThrows : {false, true}) {
        tried = openWith(page, false, true, appThrows);
        ASSERT_EQ(tried.size(), 2u);
        EXPECT_EQ(tried[1], SupportContactSettings::messagingUrl("Bonjour Valdrino, jai besoin daide sur PaxiDru."));
    }
    // A fallback that works stays silent; the number is shown only after both links have failed.
    EXPECT_TRUE(toastTexts().isEmpty());

    tried = openWith(page, false, false);
    EXPECT_EQ(tried.size(), 2u);
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("WhatsApp na pas pu etre ouvert. Contactez Valdrino au ")
                                        + SupportContactSettings::phoneDisplay + "."});
}

// Every opening starts on "Bug" and "TiraVend"; "Annuler" empties and leaves.
TEST_F(SupportPageTest, EachOpeningStartsOnBugAndTiraVend)
{
    open();
    EXPECT_EQ(selectedTiles("supportType"), QStringList{"supportType_bug"});
    EXPECT_EQ(selectedTiles("supportModule"), QStringList{"supportModule_TiraVend"});
    // Picks choices other than the starting ones, so that the second opening can show they were
    // not carried over.
    page->findChild<QToolButton*>("supportType_compte")->click();
    page->findChild<QToolButton*>("supportModule_Autre")->click();
    EXPECT_EQ(selectedTiles("supportType"), QStringList{"supportType_compte"});
    description()->setPlainText(QStringLiteral("texte"));
    page->findChild<QPushButton*>("supportCancel")->click();
    testsupport::flushEvents();
    // Cancelling leaves only the home page on the stack.
    EXPECT_EQ(stack().depth(), 1);

    open();
    // The state of the form and the tiles drawn as selected are checked separately, since one
    // could be reset without the other.
    EXPECT_EQ(page->type(), "bug");
    EXPECT_EQ(page->module(), "TiraVend");
    EXPECT_EQ(selectedTiles("supportType"), QStringList{"supportType_bug"});
    EXPECT_EQ(label("supportFooter"), QStringLiteral("Assistance WhatsApp : ") + SupportContactSettings::phoneDisplay + ".");
}

} // namespace
