/*
 * Measures the cash movements screen, its header sums and the preparation of the expense list on
 * generated data. The screen gets its lists through coroutine sources that stand in for its
 * services, and the event loop runs until its load has finished. The generated rows mix references
 * by uuid, by id and to nothing, so that each way of finding a register or category is exercised.
 * Lists that a measured call consumes are copied again with the clock paused.
 */
#include "pages/cash/mouvements_caisse_page.h"
#include "pages/expenses/depenses_page.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QPixmap>

#include <memory>
#include <vector>

namespace {

constexpr int kRegisters = 20;

// Registers 0, 5, 10 and 15 have no uuid and can only be found by their ids 1, 6, 11 and 16. The
// movements and expenses below rely on this pattern, so a change here changes which of their
// references match.
std::vector<Caisse> registers()
{
    std::vector<Caisse> out;
    for (int i = 0; i < kRegisters; ++i) {
        Caisse c;
        c.id = i + 1;
        c.nom = "Caisse " + std::to_string(i + 1);
        c.caisseUuid = i % 5 == 0 ? std::nullopt : std::optional<std::string>("caisse-uuid-" + std::to_string(i));
        out.push_back(std::move(c));
    }
    return out;
}

// 100,000 movements over the 20 registers, newest first, every type, some
// found by uuid, some by id, some by neither.
const std::vector<MouvementCaisse>& movements()
{
    // Built on the first call and kept for the process. Callers must make that call outside the
    // measured time.
    static const std::vector<MouvementCaisse> data = [] {
        const char* types[] = {"ENTREE", "SORTIE", "OUVERTURE", "FERMETURE", "AJUSTEMENT", "DECAISSEMENT_DEPENSE",
                               "ENCAISSEMENT_VENTE"};
        std::vector<MouvementCaisse> out;
        constexpr int kCount = 100000;
        out.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            MouvementCaisse m;
            m.mouvementUuid = "mvt-" + std::to_string(i);
            m.type = types[i % 7];
            // Amounts come with both decimal signs, so reading them has to handle each: row 3
            // gives "103,50" and row 4 gives "104.25".
            m.montant = std::to_string(100 + i % 5000) + (i % 3 == 0 ? ",50" : ".25");
            const int reg = i % kRegisters;
            // Mirrors the pattern of registers(): a register with a uuid is named by uuid, the
            // others by id. The uuid is in upper case while the register's is in lower case, so
            // the two only match when case is ignored. Row 7 names CAISSE-UUID-7, row 20 names id
            // 1, and row 55 names id 999, which no register has. That last case takes every 55th
            // row, since the row must be divisible by both 5 and 11.
            if (reg % 5 != 0)
                m.caisseUuid = "CAISSE-UUID-" + std::to_string(reg);
            else
                m.caisseId = i % 11 == 0 ? 999 : reg + 1;
            m.libelle = i % 2 == 0 ? std::optional<std::string>("Vente FAC-" + std::to_string(i)) : std::nullopt;
            m.motif = "Motif " + std::to_string(i % 40);
            // The day stays between 10 and 27, so it has two digits without padding. It goes down
            // by one per row and wraps: row 0 is the 20th, row 10 the 10th and row 11 the 27th.
            m.dateMouvement = "2026-12-" + std::to_string(10 + (kCount - i) % 18) + "T10:00:00";
            out.push_back(std::move(m));
        }
        return out;
    }();
    return data;
}

// The screen handed both lists by its services (which move them out), then
// painted at 1280×800. Target ≤ 150 ms.
void BM_MouvementsScreenPaint(benchmark::State& state)
{
    // Declared before the page because the source below holds a reference to it; it must outlive
    // every load.
    std::vector<MouvementCaisse> next;
    MouvementsCaissePage::Sources sources;
    // The local sources answer with empty lists, so all the rows come from the other two.
    sources.caissesLocal = []() -> QCoro::Task<std::vector<Caisse>> { co_return std::vector<Caisse>{}; };
    sources.mouvementsLocal = []() -> QCoro::Task<std::vector<MouvementCaisse>> {
        co_return std::vector<MouvementCaisse>{};
    };
    sources.caisses = []() -> QCoro::Task<std::vector<Caisse>> { co_return registers(); };
    sources.mouvements = [&next]() -> QCoro::Task<std::vector<MouvementCaisse>> { co_return std::move(next); };
    auto page = std::make_unique<MouvementsCaissePage>(sources);
    page->resize(1280, 800);
    for (auto _ : state) {
        state.PauseTiming();
        // The last load moved the list out, so it is filled again before each one. The copy of
        // 100,000 rows is made while the clock is paused.
        next = movements();
        state.ResumeTiming();
        benchdata::runOnEventLoop(page->load());
        // grab() renders the widget into a pixmap without showing a window, so the paint is part
        // of the measure.
        benchmark::DoNotOptimize(page->grab());
    }
}
BENCHMARK(BM_MouvementsScreenPaint)->Unit(benchmark::kMillisecond);

// The header's two sums over 100,000 movements. Target ≤ 20 ms.
void BM_MouvementsSums(benchmark::State& state)
{
    // Fetched before the loop, so that building the rows does not fall into the first iteration.
    const std::vector<MouvementCaisse>& all = movements();
    for (auto _ : state)
        benchmark::DoNotOptimize(MouvementsCaissePage::sums(all));
}
BENCHMARK(BM_MouvementsSums)->Unit(benchmark::kMillisecond);

// 10,000 expenses from a load, a quarter of them twice (a local copy and the
// server's), de-duplicated, sorted and named after 50 categories and the
// registers. Target ≤ 50 ms.
void BM_DepensesDedupeAndLabels(benchmark::State& state)
{
    std::vector<DepenseCategorie> categories;
    for (int i = 0; i < 50; ++i) {
        DepenseCategorie c;
        c.id = i + 1;
        c.depenseCategorieUuid = "cat-" + std::to_string(i);
        c.nom = "Categorie " + std::to_string(i);
        categories.push_back(std::move(c));
    }
    const std::vector<Caisse> caisses = registers();
    std::vector<Depense> loaded;
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        Depense d;
        d.id = i % 4 == 0 ? 0 : i + 1;
        // There are 7,500 distinct uuids for 10,000 rows: rows 7500 to 9999 repeat those of rows 0
        // to 2499, so row 7502 is a second dep-2.
        d.depenseUuid = "dep-" + std::to_string(i % (kCount * 3 / 4));
        d.reference = "DEP-" + std::to_string(i);
        d.dateDepense = "2026-" + std::to_string(1 + i % 12) + "-" + std::to_string(10 + i % 18);
        d.montant = std::to_string(i % 9000) + ",5";
        // Every third row names its category by uuid, in upper case against the lower case of the
        // categories. The others use ids 0 to 59, while the categories have 1 to 50: row 55 asks
        // for id 55 and finds none.
        if (i % 3 == 0)
            d.depenseCategorieUuid = "CAT-" + std::to_string(i % 50);
        else
            d.depenseCategorieId = i % 60;
        // Registers 0, 5, 10 and 15 have no uuid, so a row such as number 5, with caisse-uuid-5,
        // names a register that cannot be found.
        d.caisseUuid = "caisse-uuid-" + std::to_string(i % kRegisters);
        loaded.push_back(std::move(d));
    }
    for (auto _ : state) {
        state.PauseTiming();
        // dedupe is given the list to consume, so each iteration needs a fresh copy, made off the
        // clock.
        std::vector<Depense> copy = loaded;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            DepensesPage::resolveDisplayLabels(DepensesPage::dedupe(std::move(copy)), categories, caisses));
    }
}
BENCHMARK(BM_DepensesDedupeAndLabels)->Unit(benchmark::kMillisecond);

} // namespace
