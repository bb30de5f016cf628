/*
 * Measures the invoice history offscreen with 3,000 generated sales: opening it from the cache,
 * filtering it by a keystroke and scrolling its grid. The page reads from coroutine sources whose
 * cached answer comes at once and whose server answer stays pending, so nothing replaces the rows
 * during a measure. Each benchmark owns the timer that the pending fetch waits on and declares it
 * before the page, so that it outlives it. Painting goes into images, so no window is shown.
 */
#include "pages/invoices/factures_page.h"

#include "widgets/card_grid_view.h"
#include "widgets/search_field.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <memory>

namespace {

constexpr int kFactures = 3000;

const std::vector<Facture>& sales()
{
    // Every tenth sale has a negative id and no number, and every seventh has no client name, so
    // the tiles also meet missing values. Row 20 gets id -21 and no number; row 21 gets id 22,
    // FV-2026-100021 and no client.
    static const std::vector<Facture> data = [] {
        std::vector<Facture> out;
        out.reserve(kFactures);
        const char* statuses[] = {"PAYEE", "LOCAL", "VALIDEE", "ANNULEE", "en_attente"};
        for (int i = 0; i < kFactures; ++i) {
            Facture f;
            f.id = i % 10 == 0 ? -(i + 1) : i + 1;
            f.numero = i % 10 == 0 ? "" : "FV-2026-" + std::to_string(100000 + i);
            f.statut = statuses[i % 5];
            // 7919 shares no factor with 3,000, so the names are spread out of order without
            // repeating: row 1 is Client 1919 and row 2 is Client 838.
            f.clientNom = i % 7 == 0 ? "" : "Client " + std::to_string((i * 7919) % kFactures);
            f.dateFacture = "2026-" + std::to_string(10 + i % 3) + "-1" + std::to_string(i % 9) + "T10:00:00";
            f.total = std::to_string(500 + i % 9000) + (i % 2 ? ",5" : ".00");
            out.push_back(std::move(f));
        }
        return out;
    }();
    return data;
}

// The cached page at once; the server's answer never comes (the screen stays as the cache left it).
FacturesPage::Sources cachedOnly(QTimer* never)
{
    FacturesPage::Sources s;
    s.readCached = []() -> QCoro::Task<std::optional<FacturePageData>> {
        FacturePageData page;
        page.items = sales();
        co_return page;
    };
    s.isOnline = []() -> QCoro::Task<bool> { co_return true; };
    // The benchmarks never start this timer, so the coroutine stays suspended at the wait. The
    // return after it is there to give the answer its type.
    s.fetchAll = [never](bool) -> QCoro::Task<FacturePageData> {
        co_await qCoro(never, &QTimer::timeout);
        co_return FacturePageData();
    };
    return s;
}

void paint(QWidget& widget)
{
    // Delivers the waiting layout requests first; otherwise the render could show the geometry
    // from before the last change.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

std::unique_ptr<FacturesPage> shownPage(QTimer* never)
{
    auto page = std::make_unique<FacturesPage>(cachedOnly(never));
    page->resize(1280, 800);
    // Ends once the cached rows are in, although the fetch is still pending. If isLoading() also
    // waited for the server's answer, this loop would never finish.
    while (page->isLoading())
        QCoreApplication::processEvents();
    return page;
}

// From creating the history to its painted grid, 3,000 sales read from the
// device. Target ≤ 100 ms (the machine may be loaded by parallel builds).
void BM_FacturesCachedToGrid(benchmark::State& state)
{
    QTimer never;
    // Generates the sales before the loop, so that the first iteration does not pay for them.
    sales();
    for (auto _ : state) {
        std::unique_ptr<FacturesPage> page = shownPage(&never);
        paint(*page);
        // Destroying the page is not part of opening it, so it happens off the clock.
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FacturesCachedToGrid)->Unit(benchmark::kMillisecond)->Iterations(5);

// One keystroke in the search: the filter over 3,000 sales, the grid's new
// layout and paint. Target ≤ 16 ms.
void BM_FacturesSearchKeystroke(benchmark::State& state)
{
    QTimer never;
    std::unique_ptr<FacturesPage> page = shownPage(&never);
    paint(*page);
    // Goes from broad to narrow matches, then to "zzz", which appears in none of the generated
    // texts, and to the empty text. Repeating the cycle makes the grid both shrink and grow.
    const QStringList queries = {"f", "fv", "fv-2026-1", "client 1", "payee", "local", "zzz", ""};
    int next = 0;
    SearchField* search = page->findChild<SearchField*>();
    CardGridView* grid = page->grid();
    QImage tiles(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        search->setText(queries[next++ % queries.size()]);
        // Lays the items out at once instead of leaving it to a later event, so that the cost
        // falls in the same iteration as the keystroke.
        grid->doItemsLayout();
        grid->viewport()->render(&tiles);
        benchmark::DoNotOptimize(tiles.constBits());
    }
}
BENCHMARK(BM_FacturesSearchKeystroke)->Unit(benchmark::kMillisecond);

// One scroll step of the grid and its paint. Target ≤ 16 ms offscreen.
void BM_FacturesScrollFrame(benchmark::State& state)
{
    QTimer never;
    std::unique_ptr<FacturesPage> page = shownPage(&never);
    paint(*page);
    CardGridView* grid = page->grid();
    QScrollBar* bar = grid->verticalScrollBar();
    QImage tiles(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int value = 0;
    for (auto _ : state) {
        // Moves 240 pixels per frame and returns to the top when the next step would pass the end.
        // With a maximum of 1,000 the positions are 240, 480, 720, 960, 0 and 240 again.
        value = value + 240 > bar->maximum() ? 0 : value + 240;
        bar->setValue(value);
        grid->viewport()->render(&tiles);
        benchmark::DoNotOptimize(tiles.constBits());
    }
}
BENCHMARK(BM_FacturesScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace
