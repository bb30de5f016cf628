/*
 * Fills the local database with the sample records of a chosen demo sector, and takes them out
 * again. applyTemplate() deletes the earlier demo rows, then writes clients, suppliers, expense
 * categories, a register, products with their opening movements, sales with payments, and expenses
 * through one DemoBatch, which gives them a shared batch id, time and demo marks. The demo flag
 * lives in the preferences and is mirrored in m_active, which status() sets again at every read.
 * Applying and leaving both end in _refreshVisibleDemoData(), so stock and screens can follow the
 * rows; a reset goes through one of the two.
 */
#include "services/sandbox_service.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/clock.h"
#include "core/utils/json.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sandbox_keys.h"
#include "core/values/sync_time.h"

#include <QTimer>
#include <QUuid>

#include <array>

namespace {

constexpr qint64 kIdMillisModulus = 100'000'000;
constexpr std::array kExpenseCategories = {"Achat marchandises", "Transport", "Fournitures", "Communication"};
constexpr int kSalesPerTemplate = 3;

std::string newDemoUuid()
{
    return toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Stored amounts: two decimals, "." as separator.
std::string amount(double value)
{
    return toStd(QString::number(value, 'f', 2));
}

// The name at `index` modulo the list's size; "" for an empty list.
QString cyclic(const QStringList& names, qsizetype index)
{
    // With four names, index 4 comes back to name 0. The empty test also keeps the modulo from
    // dividing by zero.
    return names.isEmpty() ? QString() : names.at(index % names.size());
}

// The sample records of one application of a template: the demo marks, the
// demo ids and the writes. Every record goes in as a demo row, never queued.
class DemoBatch {
public:
    // Keeps a reference to the activity, so the template must outlive the batch; applyTemplate()
    // holds it by value for that long. The time, batch id and device id are read once here and are
    // the same in every record.
    explicit DemoBatch(const SandboxActivityTemplate& activity)
        : m_activity(activity)
        , m_appliedAt(toStd(SyncTime::nowLocalIso()))
        , m_batchId(newDemoUuid())
        , m_deviceId(toStd(SessionManager::deviceId().value_or(QString())))
    {
    }

    const std::string& appliedAt() const { return m_appliedAt; }

    // −((epoch ms mod 100 000 000) + n), the clock read anew for every record.
    qint64 nextId()
    {
        const qint64 millis = Clock::instance().now().toMSecsSinceEpoch() % kIdMillisModulus;
        // With a clock part of 12 345 the record with counter 7 gets −12 352. The counter rises at
        // each call, so records made in the same millisecond still differ.
        return -(millis + m_counter++);
    }

    // Writes the record with its demo marks under its own UUID (its first
    // "_uuid" key) and returns the stored document.
    QCoro::Task<Json> store(QString resource, Json record)
    {
        // Read before the move below, after which the record's content can no longer be relied on.
        const QString localId = ownUuidOf(record);
        Json document = withDemoMarks(std::move(record));
        // The status passed here matches the sync_status mark in the document, and is the one the
        // count of real records leaves out.
        co_await LocalDatabase::instance().entities().insertEntity(localId, document, resource,
                                                                   QStringLiteral("sandbox_only"));
        co_return document;
    }

private:
    // Marks are written over whatever the record holds under the same keys, except the two dates:
    // a non-null created_at or updated_at is kept, and a missing or null one becomes the batch
    // time. RealWorkspaceStatusService looks for the is_sandbox and data_mode marks in the stored
    // text, so their values and its query have to change together.
    Json withDemoMarks(Json record) const
    {
        const std::string code = toStd(m_activity.code);
        const Json createdAt = ownValueOr(record, "created_at");
        const Json updatedAt = ownValueOr(record, "updated_at");
        record["is_demo"] = true;
        record["created_for_demo"] = true;
        record["demo_sector"] = code;
        record["demo_session_id"] = m_batchId;
        record["demo_module"] = "tiravend";
        record["is_sandbox"] = true;
        record["sandbox"] = true;
        record["sandbox_batch_id"] = m_batchId;
        record["sandbox_activity"] = code;
        record["sandbox_activity_label"] = toStd(m_activity.label);
        record["data_mode"] = "demonstration";
        record["device_id"] = m_deviceId;
        record["sync_status"] = "sandbox_only";
        record["created_at"] = createdAt;
        record["updated_at"] = updatedAt;
        record["pending"] = false;
        return record;
    }

    Json ownValueOr(const Json& record, const char* key) const
    {
        const auto it = record.find(key);
        return it != record.end() && !it->is_null() ? *it : Json(m_appliedAt);
    }

    static QString ownUuidOf(const Json& record)
    {
        // Takes the first match in iteration order, so a record has to list its own UUID ahead of
        // references: a sale puts sale_uuid before caisse_uuid. The size test excludes a key that
        // is just "_uuid"; without a match the id is a null string.
        for (const auto& [key, value] : record.items()) {
            if (key.size() > 5 && key.ends_with("_uuid") && value.is_string())
                return toQt(value.get<std::string>());
        }
        return QString();
    }

    const SandboxActivityTemplate& m_activity;
    std::string m_appliedAt;
    std::string m_batchId;
    std::string m_deviceId;
    qint64 m_counter = SandboxService::kFirstDemoCounter;
};

// Stored prices are text, so "2500.00" gives 2500; text that is no number, and any other JSON
// type, gives 0.
double priceValue(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double number = toQt(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? number : 0.0;
    }
    return 0.0;
}

} // namespace

SandboxService& SandboxService::instance()
{
    return processInstance<SandboxService>();
}

const SandboxActivityTemplate* SandboxService::templateByCode(const QString& code)
{
    if (code.isEmpty())
        return nullptr;
    for (const SandboxActivityTemplate& activity : templates()) {
        if (activity.code == code)
            return &activity;
    }
    return nullptr;
}

QCoro::Task<SandboxStatus> SandboxService::status()
{
    const auto& prefs = PreferencesStore::instance();
    SandboxStatus current;
    // A preference never written counts as inactive. Setting m_active here lets it follow the
    // preferences even when no template was applied in this run.
    current.active = prefs.getBool(SandboxKeys::active).value_or(false);
    m_active.setValue(current.active);
    current.activityCode = prefs.getString(SandboxKeys::activityCode);
    current.activityLabel = prefs.getString(SandboxKeys::activityLabel);
    co_return current;
}

QCoro::Task<bool> SandboxService::loadState()
{
    const SandboxStatus current = co_await status();
    co_return current.active;
}

QCoro::Task<std::optional<QString>> SandboxService::currentActivityLabel()
{
    const SandboxStatus current = co_await status();
    co_return current.activityLabel;
}

QCoro::Task<> SandboxService::applyTemplate(SandboxActivityTemplate activity)
{
    // Comes before the first write: a delete placed later would meet the new demo rows as well as
    // the old ones.
    co_await LocalDatabase::instance().guestTransfer().deleteSandboxEntities();

    DemoBatch batch(activity);
    const std::string registerUuid = newDemoUuid();

    std::vector<Json> clients;
    for (const QString& name : activity.clientNames) {
        const std::string uuid = newDemoUuid();
        // The number of clients already stored gives the telephone ending: 10 for the first, 11
        // for the second. The stored document is kept, marks included, because the sales embed it.
        Json record = {{"id", batch.nextId()},
                       {"client_uuid", uuid},
                       {"entity_uuid", uuid},
                       {"nom", toStd(name)},
                       {"telephone", "05550100" + std::to_string(clients.size() + 10)},
                       {"email", ""},
                       {"adresse", "Adresse exemple"},
                       {"actif", true}};
        clients.push_back(co_await batch.store(QStringLiteral("clients"), std::move(record)));
    }

    for (qsizetype i = 0; i < activity.supplierNames.size(); ++i) {
        const std::string uuid = newDemoUuid();
        Json record = {{"id", batch.nextId()},
                       {"fournisseur_uuid", uuid},
                       {"entity_uuid", uuid},
                       {"nom", toStd(activity.supplierNames.at(i))},
                       {"telephone", "08100000" + std::to_string(i + 1)},
                       {"adresse", "Adresse exemple"},
                       {"actif", true}};
        co_await batch.store(QStringLiteral("fournisseurs"), std::move(record));
    }

    // Kept for the expenses, which copy the UUID and name of their category.
    std::vector<Json> categories;
    for (const char* name : kExpenseCategories) {
        const std::string uuid = newDemoUuid();
        Json record = {{"id", batch.nextId()},
                       {"depense_categorie_uuid", uuid},
                       {"entity_uuid", uuid},
                       {"nom", name},
                       {"description", "Categorie exemple"},
                       {"actif", true}};
        categories.push_back(co_await batch.store(QStringLiteral("depense_categories"), std::move(record)));
    }

    const std::string openingCash = amount(activity.openingCash);
    // client_uuid repeats the register's own UUID here and names no customer; the opening amount
    // serves as both initial and current balance.
    Json registerRecord = {{"id", batch.nextId()},
                           {"caisse_uuid", registerUuid},
                           {"entity_uuid", registerUuid},
                           {"client_uuid", registerUuid},
                           {"nom", kRegisterName},
                           {"code", "DEMO-CAISSE"},
                           {"solde_initial", openingCash},
                           {"solde_actuel", openingCash},
                           {"active", true},
                           {"mouvements_count", 0}};
    const Json cashRegister = co_await batch.store(QStringLiteral("caisses"), std::move(registerRecord));

    std::vector<Json> products;
    for (qsizetype j = 0; j < activity.productNames.size(); ++j) {
        const int position = static_cast<int>(j) + 1;
        // For j = 0 the selling price is 2500.00 and the purchase price 1750.00; for j = 5 they
        // are 10000.00 and 7000.00. With a baseStock of 10 these two open with 10 and 30 pieces.
        const double price = 2500.0 + 1500.0 * static_cast<double>(j);
        const qint64 quantity = activity.baseStock + 4 * static_cast<qint64>(j);
        const std::string productUuid = newDemoUuid();
        // The five quantity keys from stock_initial to stock_disponible carry the same opening
        // figure, and the four UUID keys the same UUID, so they have to be changed together.
        Json record = {{"id", batch.nextId()},
                       {"produit_uuid", productUuid},
                       {"product_uuid", productUuid},
                       {"entity_uuid", productUuid},
                       {"client_uuid", productUuid},
                       {"code", toStd(QStringLiteral("DEMO-%1").arg(position, 3, 10, QLatin1Char('0')))},
                       {"code_barres", "DEMOBAR" + std::to_string(position) + "2026"},
                       {"nom", toStd(activity.productNames.at(j))},
                       {"description", toStd(QStringLiteral("Produit exemple pour ") + activity.label)},
                       {"categorie_nom", toStd(cyclic(activity.categoryNames, j))},
                       {"prix_achat", amount(0.7 * price)},
                       {"prix_vente", amount(price)},
                       {"stock_minimum", "5.00"},
                       {"stock_initial", quantity},
                       {"stock", quantity},
                       {"quantite", quantity},
                       {"quantite_stock", quantity},
                       {"stock_disponible", quantity},
                       {"actif", true}};
        const Json product = co_await batch.store(QStringLiteral("products"), std::move(record));
        products.push_back(product);

        const std::string movementUuid = newDemoUuid();
        // Accounts for the opening quantity as one entry starting from 0. It embeds the product as
        // stored, marks included, so the product has to be written first.
        Json movement = {{"id", batch.nextId()},
                         {"mouvement_uuid", movementUuid},
                         {"entity_uuid", movementUuid},
                         {"produit_uuid", productUuid},
                         {"product_uuid_resolved", productUuid},
                         {"produit_uuid_resolved", productUuid},
                         {"produit", product},
                         {"type", "ENTREE"},
                         {"quantite", quantity},
                         {"stock_avant", 0},
                         {"stock_apres", quantity},
                         {"reference", "DEMO-STOCK-" + std::to_string(position)},
                         {"motif", "Stock initial de demonstration"},
                         {"date_mouvement", batch.appliedAt()}};
        co_await batch.store(QStringLiteral("stock_movements"), std::move(movement));
    }

    // Each sale takes a product of its own, so a template with two products gets two sales and one
    // without products none.
    const int sales = std::min<int>(kSalesPerTemplate, static_cast<int>(products.size()));
    for (int n = 1; n <= sales; ++n) {
        const Json& product = products.at(n - 1);
        // With two clients the third sale returns to the first client; without clients the sale
        // carries an empty client object and a null client_uuid.
        const Json client = clients.empty() ? Json::object() : clients.at((n - 1) % clients.size());
        const double unitPrice = priceValue(product.value("prix_vente", Json()));
        // Sale n sells n pieces of the nth product: with the prices above, 1 × 2500 = 2500.00, 2 ×
        // 4000 = 8000.00 and 3 × 5500 = 16500.00.
        const std::string total = amount(n * unitPrice);
        const std::string saleUuid = newDemoUuid();
        const Json line = {{"produit_uuid", product.value("produit_uuid", Json())},
                           {"produit", product},
                           {"designation", product.value("nom", Json())},
                           {"quantite", n},
                           {"prix_unitaire", amount(unitPrice)},
                           {"total", total}};
        const Json payment = {{"mode_paiement", "ESPECES"}, {"montant", total}, {"caisse_uuid", registerUuid}};
        // Paid in full: total and montant_paye are the same text and nothing remains due.
        // Json::array() keeps lignes and paiements lists although each holds one entry.
        Json sale = {{"id", batch.nextId()},
                     {"sale_uuid", saleUuid},
                     {"entity_uuid", saleUuid},
                     {"numero", "DEMO-VTE-" + std::to_string(n)},
                     {"date_facture", batch.appliedAt()},
                     {"statut", "PAYEE"},
                     {"total", total},
                     {"montant_paye", total},
                     {"reste_a_payer", "0.00"},
                     {"mode_paiement", "ESPECES"},
                     {"client_uuid", client.value("client_uuid", Json())},
                     {"client", client},
                     {"caisse_uuid", registerUuid},
                     {"caisse", cashRegister},
                     {"lignes", Json::array({line})},
                     {"paiements", Json::array({payment})}};
        co_await batch.store(QStringLiteral("sales"), std::move(sale));

        const std::string paymentUuid = newDemoUuid();
        // The payment also stands as a record of its own, tied to the sale by sale_uuid and
        // carrying the amount already embedded in paiements.
        Json paymentRecord = {{"id", batch.nextId()},
                              {"paiement_uuid", paymentUuid},
                              {"entity_uuid", paymentUuid},
                              {"sale_uuid", saleUuid},
                              {"montant", total},
                              {"mode_paiement", "ESPECES"},
                              {"caisse_uuid", registerUuid},
                              {"date_paiement", batch.appliedAt()},
                              {"reference", "DEMO-PAIEMENT-" + std::to_string(n)}};
        co_await batch.store(QStringLiteral("paiements"), std::move(paymentRecord));
    }

    for (qsizetype k = 0; k < activity.expenseMotives.size(); ++k) {
        // The category list comes from a fixed, non-empty array, so the modulo is defined. The
        // first three motives take the first three categories, with amounts of 8500.00, 13000.00
        // and 17500.00; a fifth motive would start again at the first category.
        const Json& category = categories.at(static_cast<std::size_t>(k) % categories.size());
        const std::string uuid = newDemoUuid();
        Json record = {{"id", batch.nextId()},
                       {"depense_uuid", uuid},
                       {"entity_uuid", uuid},
                       {"depense_categorie_uuid", category.value("depense_categorie_uuid", Json())},
                       {"categorie_nom", category.value("nom", Json())},
                       {"caisse_uuid", registerUuid},
                       {"caisse_nom", kRegisterName},
                       {"reference", "DEMO-DEP-" + std::to_string(k + 1)},
                       {"date_depense", batch.appliedAt()},
                       {"montant", amount(8500.0 + 4500.0 * static_cast<double>(k))},
                       {"beneficiaire", k == 0 ? "Fournisseur exemple" : "Prestataire exemple"},
                       {"statut", "VALIDEE"},
                       {"motif", toStd(activity.expenseMotives.at(k))}};
        co_await batch.store(QStringLiteral("depenses"), std::move(record));
    }

    auto& prefs = PreferencesStore::instance();
    // Written after all the records: an exception earlier skips these lines, so a batch cut short
    // does not store its activity code and label.
    prefs.setBool(SandboxKeys::active, true);
    prefs.setString(SandboxKeys::activityCode, activity.code);
    prefs.setString(SandboxKeys::activityLabel, activity.label);
    prefs.setString(SandboxKeys::loadedAt, toQt(batch.appliedAt()));

    m_active.setValue(true);
    co_await _refreshVisibleDemoData();
}

QCoro::Task<> SandboxService::exitSandbox()
{
    co_await LocalDatabase::instance().guestTransfer().deleteSandboxEntities();
    auto& prefs = PreferencesStore::instance();
    // Removed rather than set to false: status() reads a missing flag as inactive, and the code
    // and label come back as none.
    for (const char* key : {SandboxKeys::active, SandboxKeys::activityCode, SandboxKeys::activityLabel,
                            SandboxKeys::loadedAt})
        prefs.remove(key);
    m_active.setValue(false);
    co_await _refreshVisibleDemoData();
}

QCoro::Task<> SandboxService::resetCurrentSandbox()
{
    const SandboxStatus current = co_await status();
    const SandboxActivityTemplate* activity = templateByCode(current.activityCode.value_or(QString()));
    // A missing code, or one that no template has, leaves the demo, since there is nothing to
    // rebuild its rows from.
    if (activity == nullptr) {
        co_await exitSandbox();
        co_return;
    }
    co_await applyTemplate(*activity);
}

QCoro::Task<> SandboxService::_refreshVisibleDemoData()
{
    // Steps named before each co_await: g++ 12 mishandles lambdas written inside one.
    std::function<QCoro::Task<>()> resetStock = [] { return SessionHooks::run(SessionHooks::Hook::ResetStockEngine); };
    // The reset comes before the rebuild, and each step has its own best-effort call and log name.
    co_await runBestEffortAsync("SANDBOX_STOCK_RESET_FAILED", std::move(resetStock));

    std::function<QCoro::Task<>()> rebuild = [] {
        SessionHooks::StockRequest request;
        request.resources = {QStringLiteral("stock"), QStringLiteral("products")};
        request.reason = QString::fromLatin1(kRebuildReason);
        request.force = true;
        request.waitForSafeWindow = true;
        return SessionHooks::runStock(SessionHooks::StockHook::Rebuild, std::move(request));
    };
    co_await runBestEffortAsync("SANDBOX_STOCK_REBUILD_FAILED", std::move(rebuild));

    // Runs last, after the two stock steps have been awaited. The controller is also the timer's
    // context object: should it be destroyed before the next turn, the second call is dropped.
    runBestEffort("SANDBOX_DATA_CHANGED_FAILED", [] {
        auto& controller = DataChangedBroadcast::instance();
        controller.add();
        // Once more on the next turn, after listeners woken by the first had their go.
        QTimer::singleShot(0, &controller, [&controller] { controller.add(); });
    });
}
