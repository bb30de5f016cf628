/*
 * Holds the chosen benchmark size and prepares the matching database. The size is one global, so
 * chooseCounterSize must run before the scale, the user name or the file is asked for.
 * openCounterFile opens the database under a user derived from that size and generates rows only
 * when it finds no sales.
 */
#include "support/counter_file.h"

#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "support/run_on_event_loop.h"

#include <chrono>
#include <cstdio>

namespace benchdata {

namespace {

CounterSize g_size = CounterSize::S;

} // namespace

void chooseCounterSize(CounterSize size)
{
    g_size = size;
}

const CounterScale& chosenScale()
{
    return counterScale(g_size);
}

bool chosenSizeIs(CounterSize size)
{
    return g_size == size;
}

// Carrying the size in the name keeps one scale from being opened under the user of another.
QString counterUser()
{
    return QStringLiteral("bench-counter-%1@example.com").arg(QString::fromLatin1(chosenScale().name).toLower());
}

void openCounterFile()
{
    LocalDatabase& database = LocalDatabase::instance();
    runOnEventLoop(database.init(counterUser()));
    const auto sales = runOnEventLoop(
        database.queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM local_entities WHERE resource = 'sales'")));
    // Sales serve as the mark of a filled file; other rows alone do not prevent writing.
    if (sales && sales->at("n").get<qint64>() > 0)
        return;
    const CounterScale& scale = chosenScale();
    const auto start = std::chrono::steady_clock::now();
    // The scale is captured by reference, so it must stay alive until the work has returned its
    // counts.
    const CounterFileCounts counts = runOnEventLoop(
        database.run([&scale](SqliteConnection& connection) { return writeCounterFile(connection, scale); }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "Counter file %s written in %.1f s: %zu products, %zu clients, %zu registers, %zu stock movements "
                 "(%zu of sales, %zu echoes, %zu server copies, %zu business copies), %zu sales, %zu cash movements "
                 "(%zu receipts), %zu rows unsynced, %zu queued\n",
                 scale.name, seconds, counts.products, counts.clients, counts.registers, counts.stockMovements,
                 counts.saleMovements, counts.echoes, counts.serverCopies, counts.businessCopies, counts.sales,
                 counts.cashMovements, counts.receipts, counts.unsynced, counts.queued);
}

} // namespace benchdata
