/*
 * Builds the common parts of a list screen and carries its loads, forms and dialogs to their end.
 * makeHeader comes first, since addHeaderActions and install both use m_header; install or
 * installGrid then queues the first start(). A load passed to runLoad ends in the screen's
 * refresh(), and showState keeps in m_state what the message card's button will do. The coroutines
 * hold a QPointer to the screen, because it can be closed while they wait.
 */
#include "widgets/list_screen.h"

#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"
#include "widgets/list_screen_header.h"
#include "widgets/record_dialog.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

ListScreen::ListScreen(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
}

ListScreen::~ListScreen() = default;

ResponsiveRow* ListScreen::headerRow() const
{
    return m_header->row();
}

ListScreenHeader* ListScreen::makeHeader(const QString& title, const QString& subtitle, int breakpoint)
{
    // Made without a parent; it gets one when install adds it to the content's column.
    m_header = new ListScreenHeader(title, subtitle, breakpoint);
    return m_header;
}

void ListScreen::addHeaderActions(const QList<QWidget*>& chips, const QString& createText)
{
    m_refreshButton = new AppButton(QStringLiteral("Actualiser"), m_header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setType(AppButtonType::secondary);
    m_refreshButton->setAction([this] { reload(); });
    auto* createButton = new AppButton(createText, m_header);
    createButton->setObjectName(QStringLiteral("createButton"));
    createButton->setAction([this] { create(); });
    for (QWidget* action : chips + QList<QWidget*>{m_refreshButton, createButton})
        m_header->actions()->addWidget(action);
}

void ListScreen::install(const Frame& frame, QWidget* body, EmptyStateCard* card, const Messages& messages)
{
    m_card = card;
    m_messages = messages;
    m_localList = frame.localList;
    // One button serves both messages: the state left by the last showState decides, at the click,
    // between reloading and creating.
    connect(m_card, &EmptyStateCard::actionTriggered, this, [this] {
        if (m_state == ListScreenBody::State::error)
            reload();
        else
            create();
    });

    auto* content = new QWidget;
    content->setObjectName(frame.contentName);
    auto* column = columnLayout(content, {frame.margins, frame.margins, frame.margins, frame.margins}, 12);
    column->addWidget(m_header);
    if (!frame.searchPlaceholder.isEmpty()) {
        m_search = new SearchField(frame.searchPlaceholder, content);
        column->addWidget(m_search);
        connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
            // Stored before refresh(), so that a screen reading query() there filters by the new
            // text.
            m_query = query;
            refresh();
        });
    }
    column->addWidget(body, 1);
    if (frame.bottomSpacing > 0)
        column->addSpacing(frame.bottomSpacing);
    installScreenFrame(this, content, frame.title, frame.route, frame.online);

    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // Keeps F5 to the screen that holds the focus, itself or through a child; a window-wide
    // shortcut would also answer for other screens of the same window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, [this] { onReloadKey(); });
    // The shortcut's handler uses m_search, so it is made only when there is a search field.
    if (m_search != nullptr) {
        auto* find = new QShortcut(QKeySequence::Find, this);
        find->setContext(Qt::WidgetWithChildrenShortcut);
        connect(find, &QShortcut::activated, this, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    }
    // The zero timer waits for the event loop, so a derived constructor that calls install has
    // finished before the virtual start() runs. With `this` as context, the call is dropped if the
    // screen is destroyed first.
    QTimer::singleShot(0, this, [this] { start(); });
}

void ListScreen::installGrid(const Frame& frame, const QString& loadingText, CardGridView* grid, const Messages& messages)
{
    m_gridBody = new ListScreenBody(new InitialLoader(loadingText), grid);
    install(frame, m_gridBody, m_gridBody->messageCard(), messages);
}

ListScreenBody::State ListScreen::showState(const ListScreenBody::Facts& facts)
{
    m_state = ListScreenBody::resolve(facts);
    const QColor primary = ThemeColors::primary(this);
    if (m_state == ListScreenBody::State::error) {
        m_card->setContent(lineIcon(m_messages.errorIcon, primary), m_messages.errorTitle, m_error.value_or(QString()),
                           QStringLiteral("Reessayer"));
    } else if (m_state == ListScreenBody::State::empty) {
        // An empty list is worded by its cause: with "abc" in the search it shows searchText, with
        // no query emptyText.
        m_card->setContent(lineIcon(m_messages.emptyIcon, primary), m_messages.emptyTitle,
                           m_query.isEmpty() ? m_messages.emptyText : m_messages.searchText, m_messages.createText);
    }
    // Null after a plain install; such a screen switches its own body from the returned state.
    if (m_gridBody != nullptr)
        m_gridBody->setState(m_state);
    return m_state;
}

// Both functions are taken by value, so they live in the coroutine's frame across the wait.
// m_error is written only on failure; a success does not clear it here.
QCoro::Task<> ListScreen::runLoad(std::function<QCoro::Task<Fetched>()> fetch,
                                  std::function<std::optional<QString>()> failure)
{
    QPointer<ListScreen> self(this);
    Fetched show;
    try {
        show = co_await fetch();
    } catch (const std::exception&) {
        // Shown to the user in the error card.
        if (!self)
            co_return;
        // Called inside the handler, so `failure` can still rethrow the current exception to find
        // its wording.
        m_error = failure();
    }
    if (!self)
        co_return;
    // Runs outside the try, so only what `fetch` throws is turned into m_error.
    if (show)
        show();
    // The flags go down before refresh(): with no records and an error, ListScreenBody::resolve
    // would still answer loading if the loading fact were true.
    m_loading = false;
    m_refreshing = false;
    if (m_localList && m_header != nullptr)
        m_header->setLocalData(LocalListState::instance().serverFailed(*m_localList));
    refresh();
    emit loadFinished();
}

QCoro::Task<bool> ListScreen::pushForm(QWidget* form, QString name)
{
    QPointer<ListScreen> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    // With no stack to take the form, it is deleted here, and the false answer keeps openForm from
    // reloading.
    if (stack == nullptr) {
        delete form;
        co_return false;
    }
    const QVariant result = co_await stack->push(form, name);
    // Only a reported write counts; a closed form gives nothing.
    co_return self && result.typeId() == QMetaType::Bool && result.toBool();
}

QCoro::Task<> ListScreen::openForm(QWidget* form, QString name, std::function<QCoro::Task<>()> reload)
{
    const bool written = co_await pushForm(form, std::move(name));
    // Also false when the screen has gone, so a `reload` bound to it is not run then.
    if (written)
        co_await reload();
}

QCoro::Task<bool> ListScreen::runDialog(RecordDialog* dialog)
{
    QPointer<ListScreen> self(this);
    const std::optional<bool> saved = co_await dialog->run();
    // An empty answer and a stored false both give false; only a stored true counts as saved.
    co_return self && saved == true;
}
