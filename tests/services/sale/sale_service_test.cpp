/*
 * Tests a sale from the checks on a draft to the rows, cart, register balance and ticket that
 * result. check() is tried on its own with drafts built by hand, while record() goes through the
 * service with the shared repository and cart, on products, stock and a register stored by
 * SetUp(). Two tests work as a pair: one starts this same program again as a child that records
 * sales until killed, then inspects the database left behind. Their common ground is a directory
 * named in an environment variable, which SetUp() also reads.
 */
#include "services/sale/sale_service.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/trc_global_page_snapshot_store.h"
#include "core/cache/trc_resource_stats.h"
#include "core/db/local_database.h"
#include "core/rebuild/cache_warmup.h"
#include "core/utils/app_paths.h"
#include "core/utils/value_text.h"
#include "repositories/caisse_repository.h"
#include "repositories/repository_fixture.h"
#include "repositories/stock_repository.h"
#include "services/cart_service.h"
#include "services/facture_repository.h"
#include "services/pos_service.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unistd.h>

using testsupport::awaitTask;

namespace {

constexpr const char* kSoap = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kRegister = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
// Where the crash child keeps its file and writes the sales it reported.
constexpr const char* kCrashDirVariable = "TIRAVEND_SALE_CRASH_DIR";

// The price is passed as text, so a test can hand over one that is not a number. Both products
// share id 1; the uuid is what tells them apart.
Produit product(const char* uuid, const char* name, const char* price)
{
    return Produit::fromJson(Json{{"id", 1}, {"produit_uuid", uuid}, {"nom", name}, {"prix_vente", price}});
}

// Describes the same register that SetUp() stores, with the same uuid, code and server id 3, so a
// sale made from a draft lands on that row.
Caisse registerRecord()
{
    Caisse caisse;
    caisse.id = 3;
    caisse.nom = "Caisse 1";
    caisse.code = "C1";
    caisse.caisseUuid = kRegister;
    return caisse;
}

// The fixed moment keeps the results independent of the day the tests run. Discount, VAT, amount
// received and payment method are left at their defaults for the tests to change.
SaleDraft draftOf(std::vector<CartItem> lines)
{
    SaleDraft draft;
    draft.lines = std::move(lines);
    draft.caisse = registerRecord();
    draft.moment = QDateTime::fromString(QStringLiteral("2026-01-15T10:00:00"), Qt::ISODate);
    return draft;
}

// Stores two products, their opening stock and one register for each test, and offers short ways
// to record a sale and look at the rows it left.
class SaleServiceTest : public RepositoryTest {
public:
    void SetUp() override
    {
        // The crash child keeps its file where the parent reads it afterwards.
        if (const QByteArray dir = qgetenv(kCrashDirVariable); !dir.isEmpty())
            AppPaths::setRootForTesting(QString::fromLocal8Bit(dir));
        RepositoryTest::SetUp();
        // A child started again finds its records of the round before.
        if (count("local_entities") > 0) {
            // Rows survive in the file, but in-memory caches do not survive the process, so they
            // are filled again. Going on to the seeding below would repeat the opening stock and
            // put the register row in a second time.
            awaitTask(CacheWarmup::warmCaches());
            return;
        }
        int serverId = 0;
        for (const auto& [uuid, price] : {std::pair{kSoap, "150"}, std::pair{kRice, "200"}}) {
            putRow({std::string("row-") + uuid, "products",
                    Json{{"produit_uuid", uuid}, {"nom", std::string("P-") + uuid}, {"prix_vente", price}}.dump(),
                    "synced", std::string(uuid), std::to_string(++serverId)});
            // An entry of 1,000,000 units is far more than the tests sell. These two entries are
            // themselves stock_movements rows, so movement counts start from 2, not 0.
            Json entry = {{"type", "ENTREE"}, {"quantite", 1000000}, {"produit_uuid", uuid},
                          {"date_mouvement", "2026-01-01T08:00:00"}};
            awaitTask(StockRepository::instance().createMovement(entry, false));
        }
        // The opening balance of 1000 is the base of the register balances expected later, such as
        // 1500.00 after a sale of 500.
        putRow({"caisse-row", "caisses",
                Json{{"caisse_uuid", kRegister}, {"nom", "Caisse 1"}, {"code", "C1"}, {"solde_initial", "1000"}}.dump(),
                "synced", std::string(kRegister), std::string("3")});
        awaitTask(CacheWarmup::warmCaches());
        // Puts the stored register in memory, which is the copy that a recorded sale is expected
        // to update.
        MemoryCacheService::instance().setCaisses(awaitTask(CaisseRepository::instance().getLocalCaisses()));
        // Reset last, so that sync requests caused by the seeding are not counted as those of a
        // sale.
        scheduled = 0;
    }

    // Takes the draft by value, so a test can record the same draft again after changing one
    // field. The service is new for each call, but the repository and the cart behind it are
    // shared.
    static SaleOutcome record(SaleDraft draft)
    {
        SaleService service(FactureRepository::instance(), CartService::instance());
        return awaitTask(service.record(std::move(draft)));
    }

    static qint64 rowsOf(const char* resource) { return countWhere("local_entities", "resource", resource); }

    // Gives a JSON null when no row has that uuid; calling at() on the result then throws, so a
    // missing row fails the test.
    static Json payloadOf(const std::string& entityUuid)
    {
        const auto found = rows("SELECT payload FROM local_entities WHERE entity_uuid = ?", sqlArgs(entityUuid));
        return found.empty() ? Json(nullptr) : Json::parse(found.front().at("payload").get<std::string>());
    }
};

} // namespace

// Everything that cannot be sold is refused before anything is written, each
// with its own code and a French sentence.
TEST(SaleServiceCheck, RefusesWhatCannotBeSold)
{
    const Produit soap = product(kSoap, "Savon", "150");
    const auto withLines = [](std::vector<CartItem> lines) { return draftOf(std::move(lines)); };
    SaleDraft noRegister = withLines({{soap, 1}});
    noRegister.caisse.reset();
    SaleDraft registerWithoutUuid = withLines({{soap, 1}});
    // A blank text counts as no uuid at all, and has a refusal of its own, apart from a missing
    // register.
    registerWithoutUuid.caisse->caisseUuid = " ";
    SaleDraft negativeDiscount = withLines({{soap, 1}});
    negativeDiscount.discount = Money::fromCents(-100);
    SaleDraft wholeDiscount = withLines({{soap, 2}});
    // 2 x 150 is 300.00, or 30000 cents, so the discount takes the whole amount and leaves a total
    // of 0, which is refused just like a free product.
    wholeDiscount.discount = Money::fromCents(30000);
    SaleDraft shortCash = withLines({{soap, 2}});
    // 200.00 is given for a total of 300.00, hence the 100 named in the expected message.
    shortCash.amountReceived = Money::fromCents(20000);
    SaleDraft negativeCash = withLines({{soap, 1}});
    negativeCash.amountReceived = Money::fromCents(-1);
    SaleDraft badVat = withLines({{soap, 1}});
    // NaN compares false with everything, so a test such as "below 0" alone would let it through.
    badVat.vatPercent = std::nan("");
    // Each line fits, their sum does not.
    const Produit huge = product(kRice, "Lingot", "89999999999999");

    // The quantity of max / 100 multiplied by 15000 cents goes beyond 64 bits, so it has to be
    // refused without computing a wrapped amount. The two "Lingot" lines add up to about 1.8e16
    // cents, which still fits in 64 bits: the bound that refuses them is lower than that of the
    // integer type.
    const struct {
        SaleDraft draft;
        SaleRefusal refusal;
        const char* message;
    } cases[] = {
        {withLines({}), SaleRefusal::emptyCart, "Le panier est vide."},
        {noRegister, SaleRefusal::noRegister, "Veuillez selectionner une caisse avant d'encaisser."},
        {registerWithoutUuid, SaleRefusal::registerWithoutUuid, "Caisse invalide : identifiant local manquant."},
        {withLines({{soap, 0}}), SaleRefusal::invalidQuantity, "Quantite invalide pour Savon."},
        {withLines({{soap, -2}}), SaleRefusal::invalidQuantity, "Quantite invalide pour Savon."},
        {withLines({{product(kSoap, "Savon", "abc"), 1}}), SaleRefusal::invalidPrice,
         "Prix de vente invalide pour Savon : corrigez le produit avant de vendre."},
        {withLines({{product(kSoap, "Savon", "-5"), 1}}), SaleRefusal::invalidPrice,
         "Prix de vente invalide pour Savon : corrigez le produit avant de vendre."},
        {withLines({{soap, std::numeric_limits<std::int64_t>::max() / 100}}), SaleRefusal::lineAmountTooLarge,
         "Montant trop grand pour Savon : reduisez la quantite ou le prix."},
        {withLines({{huge, 1}, {huge, 1}}), SaleRefusal::lineAmountTooLarge,
         "Montant trop grand pour Lingot : reduisez la quantite ou le prix."},
        {negativeDiscount, SaleRefusal::invalidDiscount, "La remise ne peut pas etre negative."},
        {badVat, SaleRefusal::invalidVat, "Taux de TVA invalide dans les parametres."},
        {wholeDiscount, SaleRefusal::totalNotPositive,
         "Le total de la vente doit etre superieur a 0 : verifiez la remise."},
        {withLines({{product(kSoap, "Cadeau", "0"), 1}}), SaleRefusal::totalNotPositive,
         "Le total de la vente doit etre superieur a 0 : verifiez la remise."},
        {shortCash, SaleRefusal::amountBelowTotal, "Montant recu inferieur au total : il restera 100 a payer."},
        {negativeCash, SaleRefusal::amountBelowTotal, "Le montant recu ne peut pas etre negatif."},
    };
    for (const auto& c : cases) {
        // No stock figures are passed, so none of these drafts can end in a shortage and each
        // reaches the refusal it was made for.
        const SaleOutcome outcome = SaleService::check(c.draft, nullptr);
        EXPECT_EQ(outcome.refusal, c.refusal) << c.message;
        EXPECT_EQ(outcome.message, QString::fromUtf8(c.message));
        EXPECT_FALSE(outcome.recorded());
    }

    // Confirmed, a short cash amount passes; a card sale ignores the amount typed.
    shortCash.remainderConfirmed = true;
    EXPECT_EQ(SaleService::check(shortCash, nullptr).refusal, SaleRefusal::none);
    SaleDraft card = withLines({{soap, 2}});
    // One cent against a total of 300.00 would be refused in cash.
    card.method = PaymentMethod::CARTE;
    card.amountReceived = Money::fromCents(1);
    EXPECT_EQ(SaleService::check(card, nullptr).refusal, SaleRefusal::none);

    // Stock: a line asking more than its figure is refused, one without a figure passes.
    const PosCatalog::StockMap stock = {{kSoap, 1.0}};
    // Soap asks 2 against 1 in stock. Rice asks 50 but has no entry in the map, which is read as
    // unknown stock rather than zero, so soap is the one shortage reported.
    const SaleOutcome shortage = SaleService::check(withLines({{soap, 2}, {product(kRice, "Riz", "10"), 50}}), &stock);
    EXPECT_EQ(shortage.refusal, SaleRefusal::stockShortage);
    // Stops the test here on a wrong size, before the first element is read.
    ASSERT_EQ(shortage.shortages.size(), 1u);
    EXPECT_EQ(shortage.shortages[0].name, "Savon");
    EXPECT_EQ(shortage.message, "Stock insuffisant: Savon (disponible: 1, demande: 2)");
}

// A sale recorded through the service: the sale with its movements and cash
// receipt, the cart emptied, one sync request, change never above what was given.
TEST_F(SaleServiceTest, RecordsTheSaleEmptiesTheCartAndAsksOneSync)
{
    CartService::instance().addToCart(product(kSoap, "Savon", "150"));
    CartService::instance().updateQty(kSoap, 2);
    // The lines are copied out of the cart, so the draft keeps them once recording has emptied it.
    // The rice line is added to the draft alone, never to the cart.
    SaleDraft draft = draftOf(*CartService::instance().items().value());
    draft.lines.push_back({product(kRice, "Riz", "200"), 1});
    // 1000.00 is given for 2 x 150 + 200 = 500.00, so the change is 500.00 and nothing remains to
    // pay.
    draft.amountReceived = Money::fromCents(100000);

    const SaleOutcome outcome = record(draft);
    ASSERT_TRUE(outcome.recorded()) << outcome.message.toStdString();
    const SaleReceipt& receipt = *outcome.receipt;
    EXPECT_EQ(receipt.total.toText(), "500.00");
    EXPECT_EQ(receipt.paid.toText(), "500.00");
    EXPECT_EQ(receipt.change.toText(), "500.00");
    EXPECT_EQ(receipt.remaining.toText(), "0.00");
    EXPECT_TRUE(CartService::instance().items().value()->empty());
    EXPECT_EQ(scheduled, 1);
    EXPECT_EQ(rowsOf("sales"), 1);
    // The two opening entries from SetUp() plus one movement for each of the two lines.
    EXPECT_EQ(rowsOf("stock_movements"), 4);
    EXPECT_EQ(rowsOf("caisse_movements"), 1);
    const Json sale = payloadOf(receipt.saleUuid.toStdString());
    EXPECT_EQ(sale.at("statut"), "PAYEE");
    EXPECT_EQ(sale.at("montant_paye"), "500.00");
    // Searches the whole payload, so the amount handed over may not appear in any field, nested
    // payments included. What the sale stores is the 500.00 it was paid.
    EXPECT_EQ(sale.dump().find("1000.00"), std::string::npos);
    // One queue row and one acknowledgement each for the sale, two movements and the receipt.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE type IN ('sale', 'stock_movement', 'cash_movement') "
                      "AND local_id IN (SELECT id FROM local_entities WHERE json_extract(payload, '$.sale_uuid') = ?)",
                      sqlArgs(receipt.saleUuid.toStdString())),
              4);
    // The register in memory took the receipt without a full recount.
    const auto registers = *MemoryCacheService::instance().caisses();
    ASSERT_EQ(registers.size(), 1u);
    // 1000 at opening plus the 500 that was due; the 1000 handed over must not be added.
    EXPECT_EQ(registers[0].soldeActuel, "1500.00");
}

// What a sale keeps up to date by its own rows (the register balances in
// memory, the per-resource figures behind the global fingerprint) equals a full
// recount after several sales.
TEST_F(SaleServiceTest, FiguresKeptBySalesEqualAFullRecount)
{
    // Taken before the sales, to make sure that the fingerprint changes with them and that the
    // equality below is not between figures that never moved.
    const QString before = awaitTask(TrcGlobalPageSnapshotStore::instance().computeGlobalFingerprint());
    for (int i = 0; i < 5; ++i) {
        // Soap quantities run 1, 2, 3, 1, 2 over the five sales, so the amounts differ and a sale
        // counted twice or left out would alter the balance.
        SaleDraft draft = draftOf({{product(kSoap, "Savon", "150"), 1 + i % 3}, {product(kRice, "Riz", "200"), 1}});
        if (i == 2)
            draft.lines.pop_back();
        ASSERT_TRUE(record(draft).recorded());
    }
    EXPECT_NE(awaitTask(TrcGlobalPageSnapshotStore::instance().computeGlobalFingerprint()), before);
    // With false it reads the figures kept up to date by the sales, with true it counts the rows
    // afresh; both get the same empty resource list. The flag is handed to the inner coroutine as
    // a parameter because parameters are copied into the coroutine's own frame, whereas captures
    // stay in the lambda object and would be lost if it went first.
    const auto figures = [](bool counted) -> std::vector<Json> {
        return awaitTask([](bool fromRows) -> QCoro::Task<std::vector<Json>> {
            const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
            std::vector<std::string> all;
            if (fromRows)
                co_return co_await TrcResourceStats::count(db, std::move(all));
            co_return co_await TrcResourceStats::read(db, std::move(all));
        }(counted));
    };
    EXPECT_EQ(figures(false), figures(true));

    const std::vector<Caisse> recounted = awaitTask(CaisseRepository::instance().getLocalCaisses());
    const auto kept = *MemoryCacheService::instance().caisses();
    // Both lists must have the same length before they are compared by index.
    ASSERT_EQ(kept.size(), recounted.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].soldeActuel, recounted[i].soldeActuel) << kept[i].nom;
    // 1000 + 350 + 500 + 450 (the third sale without rice) + 350 + 500.
    EXPECT_EQ(recounted.at(0).soldeActuel, "3150.00");
}

// A cash amount below the total, once confirmed, is what the sale records as
// paid; the rest stays owed and the cash receipt holds only what was given.
TEST_F(SaleServiceTest, ConfirmedShortCashLeavesTheRestOwed)
{
    SaleDraft draft = draftOf({{product(kSoap, "Savon", "150"), 2}});
    draft.amountReceived = Money::fromCents(10000);
    // The refused attempt must leave no row behind, and the same draft is then used again with the
    // confirmation set.
    EXPECT_EQ(record(draft).refusal, SaleRefusal::amountBelowTotal);
    EXPECT_EQ(rowsOf("sales"), 0);

    draft.remainderConfirmed = true;
    const SaleOutcome outcome = record(draft);
    ASSERT_TRUE(outcome.recorded());
    EXPECT_EQ(outcome.receipt->paid.toText(), "100.00");
    EXPECT_EQ(outcome.receipt->remaining.toText(), "200.00");
    EXPECT_EQ(outcome.receipt->change.toText(), "0.00");
    const Json sale = payloadOf(outcome.receipt->saleUuid.toStdString());
    // A sale still partly owed is "VALIDEE"; the fully paid one in the earlier test is "PAYEE".
    // Here 300 less the 100 given leaves 200.
    EXPECT_EQ(sale.at("statut"), "VALIDEE");
    EXPECT_EQ(sale.at("montant_paye"), "100.00");
    EXPECT_EQ(sale.at("reste_a_payer"), "200.00");
    EXPECT_EQ(sale.at("paiements").at(0).at("montant"), "100.00");
    // The uuid of the receipt is built from that of the sale, so the receipt can be looked up
    // directly.
    EXPECT_EQ(payloadOf("caisse:sale:" + outcome.receipt->saleUuid.toStdString()).at("montant"), "100.00");
}

// A write failing half-way (a movement refused by the file) leaves nothing of
// the sale: no sale row, no movement, no receipt, no queue row; the cart stays.
TEST_F(SaleServiceTest, AFailedMovementWriteLeavesNothing)
{
    CartService::instance().addToCart(product(kSoap, "Savon", "150"));
    // The seeding may have left queue rows and did leave movements, so the counts are compared
    // with these starting figures instead of with 0.
    const qint64 queued = count("sync_queue");
    const qint64 movements = rowsOf("stock_movements");
    // The trigger fires on the rice movement and lets the soap one pass. ABORT undoes just the
    // failing statement and leaves the transaction open, so rows written earlier disappear only if
    // the whole sale is rolled back. Being TEMP, the trigger belongs to this connection and is not
    // saved in the file.
    exec("CREATE TEMP TRIGGER fail_second BEFORE INSERT ON local_entities WHEN NEW.resource = 'stock_movements' "
         "AND NEW.payload LIKE '%" + QString::fromLatin1(kRice) + "%' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    SaleDraft draft = draftOf({{product(kSoap, "Savon", "150"), 1}, {product(kRice, "Riz", "200"), 1}});

    const SaleOutcome outcome = record(draft);
    EXPECT_EQ(outcome.refusal, SaleRefusal::recordingFailed);
    EXPECT_EQ(outcome.message, "La vente n'a pas pu etre enregistree : rien n'a ete enregistre.");
    EXPECT_EQ(rowsOf("sales"), 0);
    EXPECT_EQ(rowsOf("stock_movements"), movements);
    EXPECT_EQ(rowsOf("caisse_movements"), 0);
    EXPECT_EQ(count("sync_queue"), queued);
    // The soap put in the cart at the start is still there, so the user can try again.
    EXPECT_EQ(CartService::instance().items().value()->size(), 1u);
    EXPECT_EQ(scheduled, 0);
}

// Run as a child by the test below: records sales without end, writing each
// sale's uuid to a file once the service reported it recorded.
TEST_F(SaleServiceTest, CrashChildRecordsSalesInALoop)
{
    // In an ordinary run the variable is not set and the test is skipped; otherwise its endless
    // loop would never let the program finish.
    const QByteArray dir = qgetenv(kCrashDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by SaleCrashTest only";
    // Append mode keeps the uuids reported by the children of earlier rounds, which the parent
    // checks as well.
    QFile reported(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("reported.txt")));
    ASSERT_TRUE(reported.open(QIODevice::Append | QIODevice::Text));
    for (int i = 0;; ++i) {
        SaleDraft draft = draftOf({{product(kSoap, "Savon", "150"), 1 + i % 3}, {product(kRice, "Riz", "200"), 1}});
        const SaleOutcome outcome = record(draft);
        ASSERT_TRUE(outcome.recorded()) << outcome.message.toStdString();
        // Written after the service has confirmed the sale, then pushed through to the disk. A
        // kill in between leaves a stored sale that was not reported, which the parent accepts; a
        // reported sale that is not stored would be a failure.
        reported.write(outcome.receipt->saleUuid.toUtf8() + '\n');
        reported.flush();
        ::fsync(reported.handle());
    }
}

// A process killed at any moment of a checkout leaves each sale whole or
// absent: every reported sale is stored once with both movements, its cash
// receipt and the queue rows of all three; nothing stored belongs to no sale.
TEST(SaleCrashTest, KilledCheckoutLeavesWholeSalesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString reportedPath = QDir(dir.path()).filePath(QStringLiteral("reported.txt"));
    // Counts line ends, so a uuid cut off by the kill is not included. Before the child has
    // created the file the answer is 0.
    const auto reportedCount = [&reportedPath] {
        QFile file(reportedPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    // All rounds share one directory, so the second and third child start on a database that was
    // left by a kill.
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCrashDirVariable), dir.path());
        child.setProcessEnvironment(environment);
        // Starts this same test program with a filter that selects just the looping test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SaleServiceTest.CrashChildRecordsSalesInALoop")});
        ASSERT_TRUE(child.waitForStarted());
        const qsizetype before = reportedCount();
        // Killed at a different moment of a sale each round.
        for (int waited = 0; waited < 600 && reportedCount() < before + 3 + round; ++waited)
            QThread::msleep(50);
        // A further 0, 7 or 14 ms moves the kill to another point of the sale in progress.
        QThread::msleep(7 * round);
        // On Unix this sends SIGKILL, so the child cannot close its database or run any cleanup.
        child.kill();
        // The child must be gone before the next one, or the parent itself, opens the same
        // database.
        child.waitForFinished();
        ASSERT_GE(reportedCount(), before + 3) << child.readAllStandardOutput().toStdString();
    }

    // From here on the parent opens the database left by the children, after the last one has
    // ended.
    AppPaths::setRootForTesting(dir.path());
    LocalDatabase& db = LocalDatabase::instance();
    // Collects the first column as text. A multiset keeps repeated values, so a sale stored twice
    // gives a count of 2 instead of going unnoticed.
    const auto column = [&db](const QString& sql) {
        std::multiset<std::string> values;
        for (const Json& row : awaitTask(db.query(sql)))
            values.insert(valueText(row.front()));
        return values;
    };
    const std::multiset<std::string> sales =
        column(QStringLiteral("SELECT json_extract(payload, '$.sale_uuid') FROM local_entities WHERE resource = 'sales'"));
    QFile file(reportedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file ends with a line break, so the last piece of the split is empty and has to be
    // passed over.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_EQ(sales.count(line.toStdString()), 1u) << line.toStdString();
        }
    }
    // Counts rows per sale uuid. The condition on origin leaves out rows that do not come from a
    // sale, such as the opening stock.
    const auto perSale = [&column](const char* resource) {
        std::map<std::string, int> counts;
        for (const std::string& uuid : column(QStringLiteral("SELECT json_extract(payload, '$.sale_uuid') FROM "
                                                             "local_entities WHERE resource = '%1' AND "
                                                             "json_extract(payload, '$.origin') = 'sale'")
                                                  .arg(QLatin1String(resource))))
            ++counts[uuid];
        return counts;
    };
    const std::map<std::string, int> movements = perSale("stock_movements");
    const std::map<std::string, int> receipts = perSale("caisse_movements");
    // Goes through all stored sales once each, including one that was committed but killed before
    // it was reported.
    for (const std::string& sale : std::set<std::string>(sales.begin(), sales.end())) {
        EXPECT_EQ(sales.count(sale), 1u) << sale;
        // A sale without movements has no entry in the map, and at() would throw, so its absence
        // is read as 0.
        EXPECT_EQ(movements.count(sale) ? movements.at(sale) : 0, 2) << sale;
        EXPECT_EQ(receipts.count(sale) ? receipts.at(sale) : 0, 1) << sale;
    }
    // Every sale was just shown to have its movements, so equal sizes mean that no movement
    // carries a uuid without a stored sale. The next line does the same for receipts.
    EXPECT_EQ(movements.size(), std::set<std::string>(sales.begin(), sales.end()).size());
    EXPECT_EQ(receipts.size(), movements.size());
    // Every stored row of a sale has its queue row and acknowledgement.
    const std::multiset<std::string> unqueued = column(QStringLiteral(
        "SELECT e.id FROM local_entities e WHERE json_extract(e.payload, '$.origin') = 'sale' OR e.resource = 'sales' "
        "EXCEPT SELECT q.local_id FROM sync_queue q JOIN sync_ack a ON a.sync_id = q.id"));
    // The message is built only when the check fails, that is when the set has a first element to
    // read.
    EXPECT_TRUE(unqueued.empty()) << *unqueued.begin();
}

// The last ticket tells the truth about its sale: not synchronised while the
// sale waits, the server's id once the sale's row is synced.
TEST_F(SaleServiceTest, LastTicketFollowsTheSalesSyncState)
{
    const SaleOutcome outcome = record(draftOf({{product(kSoap, "Savon", "150"), 1}}));
    ASSERT_TRUE(outcome.recorded());
    PosService service;
    std::optional<FactureResponse> ticket = awaitTask(service.loadLastTicket());
    ASSERT_TRUE(ticket);
    // A ticket not yet known to the server has an id of 0 or below, so it cannot be taken for a
    // server id.
    EXPECT_LE(ticket->id, 0);

    // Marks the stored sale row as synced under the server id 77, as an accepted upload would.
    awaitTask(entities().markEntitySynced(outcome.receipt->localId, Json(77)));
    // Loaded again because the first ticket is a value read earlier and does not change with the
    // row.
    ticket = awaitTask(service.loadLastTicket());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->id, 77);
}
