#pragma once

#include "models/client.h"
#include "pages/clients/client_form.h"
#include "widgets/card_list_model.h"
#include "widgets/list_screen.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ClientService;
class SyncBadge;

// The clients as a grid of cards. It shows the memory cache at once, follows
// it while open, and merges in the fetched list; it opens the creation and
// detail forms and reloads when one reports a write. F5 reloads, Ctrl+F goes
// to the search, Enter opens the selected card.
class ClientsPage final : public ListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientsPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Client>>()> fetchClients;
        std::function<QCoro::Task<bool>()> isOnline;
        // Handed to the forms this screen opens.
        ClientForm::Writes writes;
        static Sources of(ClientService& clients);
    };

    static constexpr const char* kLoadError = "Impossible de charger les clients pour le moment.";
    static constexpr int kHeaderRowWidth = 720;

    explicit ClientsPage(ClientService& clients, QWidget* parent = nullptr);
    explicit ClientsPage(Sources sources, QWidget* parent = nullptr);
    ~ClientsPage() override;

    // Fetches the clients and merges them before the shown ones. With
    // `rebuild`, the list becomes the fetched clients followed by the memory
    // cache, so that a client a form changed or deleted loses its old card. A
    // failure keeps the shown list and is shown only when nothing is.
    QCoro::Task<> load(bool rebuild = false);

    // One client per key ("uuid:", else "phone:", else "name:"; a blank
    // "name:" is dropped), sorted by name.
    static std::vector<Client> dedupe(std::vector<Client> clients);
    static std::string dedupeKey(const Client& client);
    // The clients whose lower-cased name, phone, e-mail or address holds `query`.
    static std::vector<Client> filter(const std::vector<Client>& clients, const QString& query);
    // What the search reads of a client, lower-cased once per list change.
    static QString searchText(const Client& client);

    const std::vector<Client>& clients() const { return m_clients; }
    bool isOnline() const { return m_isOnline; }

private:
    // What the list screen asks of this one.
    void reload() override;
    void create() override;
    void refresh() override;

    void buildHeader();
    void onMemoryClientsUpdated();
    void setClients(std::vector<Client> clients);
    void openCard(int row);

    Sources m_sources;
    std::vector<Client> m_clients;
    std::vector<QString> m_searchTexts;
    std::vector<CardData> m_cards;
    std::vector<std::size_t> m_shown;
    bool m_isOnline = false;

    SyncBadge* m_syncBadge = nullptr;
};
