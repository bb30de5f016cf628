#pragma once

#include "models/caisse.h"
#include "models/mouvement_caisse.h"
#include "pages/cash/mouvement_dialog.h"
#include "widgets/list_screen.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct CardData;
class CaisseService;
class MetricChip;
class MouvementCaisseService;
class SyncBadge;

// The cash movements of every register, newest first, with the sums of
// entries and exits. It shows the device's lists at once, then the lists the
// services build with the server; it follows nothing and reloads only when
// opened, on "Actualiser" (F5), "Reessayer" and after a saved movement.
class MouvementsCaissePage final : public ListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MouvementsCaissePage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Caisse>>()> caissesLocal;
        std::function<QCoro::Task<std::vector<Caisse>>()> caisses;
        std::function<QCoro::Task<std::vector<MouvementCaisse>>()> mouvementsLocal;
        std::function<QCoro::Task<std::vector<MouvementCaisse>>()> mouvements;
        MouvementDialog::Create create;
        static Sources of(CaisseService& caisses, MouvementCaisseService& mouvements);
    };

    static constexpr const char* kLoadError = "Impossible de charger les mouvements de caisse.";
    static constexpr const char* kEmpty = "Aucun mouvement de caisse pour le moment.";
    static constexpr const char* kNoCaisse = "Creez dabord une caisse.";
    static constexpr int kHeaderRowWidth = 820;

    MouvementsCaissePage(CaisseService& caisses, MouvementCaisseService& mouvements, QWidget* parent = nullptr);
    explicit MouvementsCaissePage(Sources sources, QWidget* parent = nullptr);
    ~MouvementsCaissePage() override;

    // Fetches both lists and replaces the shown ones, even with empty lists. A
    // failure keeps them and is shown only when no movement is.
    QCoro::Task<> load();
    QCoro::Task<> openCreateDialog();

    // The amount read with "," or "."; 0 when it does not read.
    static double amount(const MouvementCaisse& mouvement);
    // Register names by uuid and by server id, for one list of registers.
    class CaisseNames {
    public:
        explicit CaisseNames(const std::vector<Caisse>& caisses);
        // The first register, in list order, of the movement's uuid or id; else "Caisse".
        QString labelOf(const MouvementCaisse& mouvement) const;

    private:
        const std::vector<Caisse>* m_caisses;
        std::unordered_map<std::string, std::size_t> m_byUuid;
        std::unordered_map<std::int64_t, std::size_t> m_byId;
    };
    struct Sums {
        QString entrees;
        QString sorties;
    };
    static Sums sums(const std::vector<MouvementCaisse>& mouvements);

    const std::vector<MouvementCaisse>& mouvements() const { return m_mouvements; }
    const std::vector<Caisse>& caisses() const { return m_caisses; }

private:
    // What the list screen asks of this one.
    void reload() override;
    // F5 waits for a running refresh.
    void onReloadKey() override;
    void create() override;
    void refresh() override;
    void start() override;

    void buildHeader();
    QCoro::Task<> openFast();
    // After a list changed: the sums, the register index and the cards.
    void showLists();
    CardData cardOf(const MouvementCaisse& mouvement) const;

    Sources m_sources;
    std::vector<MouvementCaisse> m_mouvements;
    std::vector<Caisse> m_caisses;
    std::unique_ptr<CaisseNames> m_names;

    SyncBadge* m_syncBadge = nullptr;
    MetricChip* m_entrees = nullptr;
    MetricChip* m_sorties = nullptr;
};
