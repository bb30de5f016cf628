#pragma once

#include "models/caisse.h"
#include "models/depense.h"
#include "models/depense_categorie.h"
#include "pages/expenses/depense_dialog.h"
#include "widgets/list_screen.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CaisseService;
class DepenseService;
class EmptyStateCard;
class MetricChip;
class QStackedWidget;
class QVBoxLayout;
class SyncBadge;

// The business's expenses as cards, with a search, the total and the count of
// validated ones. Drafts are made by the new-expense dialog; a draft is sent
// for validation, and an expense is cancelled (a validated one with the
// user's password). It follows nothing and reloads when opened, on
// "Actualiser" (F5), "Reessayer", after a created expense and after a
// cancellation.
class DepensesPage final : public ListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DepensesPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Depense>>()> depenses;
        std::function<QCoro::Task<std::vector<DepenseCategorie>>()> categories; // active ones
        std::function<QCoro::Task<std::vector<Caisse>>()> caisses;
        std::function<QCoro::Task<Depense>(Depense)> valider;
        std::function<QCoro::Task<Depense>(Depense, QString reason, QString password)> annuler;
        DepenseDialog::Create create;
        static Sources of(DepenseService& depenses, CaisseService& caisses);
    };

    static constexpr const char* kLoadError = "Impossible de charger les depenses.";
    static constexpr int kHeaderRowWidth = 820;

    DepensesPage(DepenseService& depenses, CaisseService& caisses, QWidget* parent = nullptr);
    explicit DepensesPage(Sources sources, QWidget* parent = nullptr);
    ~DepensesPage() override;

    // Loads the three lists together. A failure keeps the shown lists and is
    // shown only when no expense is.
    QCoro::Task<> load();
    QCoro::Task<> openCreateDialog();
    QCoro::Task<> validateDepense(Depense depense);
    QCoro::Task<> cancelDepense(Depense depense);

    // One expense per key ("uuid:", else "ref:", else "id:"), newest date first.
    static std::vector<Depense> dedupe(std::vector<Depense> depenses);
    // Copies named after their category and register when they carry no name.
    static std::vector<Depense> resolveDisplayLabels(std::vector<Depense> depenses,
                                                     const std::vector<DepenseCategorie>& categories,
                                                     const std::vector<Caisse>& caisses);
    static QString depenseKey(const Depense& depense);
    static QString statusLabel(const Depense& depense);
    static bool isHighlighted(const Depense& depense);
    static QString categoryLabel(const Depense& depense, const std::vector<DepenseCategorie>& categories);
    static QString caisseLabel(const Depense& depense, const std::vector<Caisse>& caisses);

    const std::vector<Depense>& depenses() const { return m_depenses; }
    std::vector<Depense> filtered() const;
    bool isProcessing(const Depense& depense) const { return m_processingKeys.contains(depenseKey(depense)); }
    // Its own body (loader, list of cards, message card), not a card grid.
    QStackedWidget* body() const { return m_body; }
    EmptyStateCard* messageCard() const { return m_messageCard; }
    // The card widgets in display order.
    QList<QWidget*> cards() const;

private:
    // What the list screen asks of this one.
    void reload() override;
    void create() override;
    void refresh() override;

    void buildHeader();
    QWidget* buildBody();
    // Runs a write on one expense, which shows as busy meanwhile.
    // Runs `action` with the expense `key` marked busy; the expense it answers
    // takes the old one's place. True once it took effect.
    QCoro::Task<bool> runOnDepense(QString key, QString busyText, std::function<QCoro::Task<Depense>()> action,
                                   QString successText);
    void showCards(const std::vector<Depense>& shown);
    void replaceDepense(const Depense& depense);
    void setProcessing(const QString& key, bool processing);

    Sources m_sources;
    std::vector<Depense> m_depenses;
    std::vector<DepenseCategorie> m_categories;
    std::vector<Caisse> m_caisses;
    QSet<QString> m_processingKeys;

    MetricChip* m_total = nullptr;
    MetricChip* m_validees = nullptr;
    SyncBadge* m_syncBadge = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    EmptyStateCard* m_messageCard = nullptr;
};
