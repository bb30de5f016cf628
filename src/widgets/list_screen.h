#pragma once

#include "core/network/local_list_state.h"
#include "widgets/line_icons.h"
#include "widgets/list_screen_body.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppButton;
class CardGridView;
class EmptyStateCard;
class ListScreenHeader;
class RecordDialog;
class ResponsiveRow;
class SearchField;

// What the list screens share: the header card ending with "Actualiser" and
// the create button, the search field (on screens that filter), the body, the
// page frame, F5 and Ctrl+F, the first load once the event loop runs, and the
// message card, which words the error and empty states and runs the reload in
// the first and the creation in the second. A screen makes its header, adds
// its chips, installs its body, then says how it reloads, creates and
// refreshes.
class ListScreen : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListScreen)

public:
    ~ListScreen() override;

    ResponsiveRow* headerRow() const;
    // The body of a screen that shows a card grid; null for one with its own.
    ListScreenBody* body() const { return m_gridBody; }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    const std::optional<QString>& error() const { return m_error; }

signals:
    // A load has applied its result or its failure.
    void loadFinished();

protected:
    struct Frame {
        QString contentName;
        QString title;
        QString route;
        bool online = true;
        QString searchPlaceholder; // none: no search field
        int margins = 14;
        int bottomSpacing = 0;
        // The list whose server read a load depends on: after each load the
        // header shows "Données locales" while that read failed.
        std::optional<LocalListState::List> localList;
    };
    // What the message card says; an empty `createText` leaves it without a button.
    struct Messages {
        LineIcon errorIcon = LineIcon::warning;
        QString errorTitle = QStringLiteral("Chargement impossible");
        LineIcon emptyIcon = LineIcon::warning;
        QString emptyTitle;
        QString emptyText;  // nothing to show
        QString searchText; // nothing matches the search
        QString createText;
    };

    ListScreen(const QString& objectName, QWidget* parent);

    ListScreenHeader* makeHeader(const QString& title, const QString& subtitle, int breakpoint);
    // `chips`, then "Actualiser" and the create button, in the header's actions.
    void addHeaderActions(const QList<QWidget*>& chips, const QString& createText);
    // The body under the header and the search; `card` is its one message card.
    void install(const Frame& frame, QWidget* body, EmptyStateCard* card, const Messages& messages);
    // The same with a card grid as the body.
    void installGrid(const Frame& frame, const QString& loadingText, CardGridView* grid, const Messages& messages);

    // The body's state for `facts`, with the message card worded for it (the
    // error card shows m_error) and the grid body, if any, put in that state.
    ListScreenBody::State showState(const ListScreenBody::Facts& facts);

    // "Actualiser", "Reessayer"; F5 unless the screen says otherwise.
    virtual void reload() = 0;
    virtual void onReloadKey() { reload(); }
    // The create button and the empty card's button.
    virtual void create() = 0;
    // After the search or the lists changed.
    virtual void refresh() = 0;
    // The first load.
    virtual void start() { reload(); }

    const QString& query() const { return m_query; }
    ListScreenHeader* header() const { return m_header; }
    AppButton* refreshButton() const { return m_refreshButton; }

    // What a load fetched, as the step that puts it on the screen.
    using Fetched = std::function<void()>;
    // Ends a load the screen has started (its flags and refresh set): `fetch`
    // gets the records and answers how to show them, which runs only while
    // the screen is still there (an empty answer shows nothing); a failure
    // puts what `failure` gives in m_error. Then the flags go down, the screen
    // refreshes and loadFinished is emitted. A screen closed meanwhile is left
    // alone.
    QCoro::Task<> runLoad(std::function<QCoro::Task<Fetched>()> fetch, std::function<std::optional<QString>()> failure);

    // The screen's loads keep these: true while the first load runs, true
    // while a load runs over shown records, and the failure the error card shows.
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<QString> m_error;

    // Pushes `form`; true when it reports a write and this screen is still there.
    QCoro::Task<bool> pushForm(QWidget* form, QString name);
    // Pushes `form`, then awaits `reload` once it reported a write.
    QCoro::Task<> openForm(QWidget* form, QString name, std::function<QCoro::Task<>()> reload);
    // Runs a creation dialog; true when it saved and this screen is still there.
    QCoro::Task<bool> runDialog(RecordDialog* dialog);

private:
    ListScreenHeader* m_header = nullptr;
    AppButton* m_refreshButton = nullptr;
    SearchField* m_search = nullptr;
    EmptyStateCard* m_card = nullptr;
    ListScreenBody* m_gridBody = nullptr;
    Messages m_messages;
    ListScreenBody::State m_state = ListScreenBody::State::loading;
    QString m_query;
    std::optional<LocalListState::List> m_localList;
};
