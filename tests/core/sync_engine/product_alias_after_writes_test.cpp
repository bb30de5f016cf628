#include "core/db/local_database.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/sync_push_fixture.h"
#include "repositories/produit_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

using testsupport::awaitTask;

namespace {

std::string productUuid(char letter)
{
    const std::string l(1, letter);
    return l + l + l + l + l + l + l + l + "-" + l + l + l + l + "-4" + l + l + l + "-8" + l + l + l + "-" +
           std::string(12, letter);
}

using Aliases = std::map<std::string, std::string>;

Aliases sorted(const ProductUuidAliasService::AliasMap& aliases)
{
    Aliases out;
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
        out[it.key().toStdString()] = it.value().toStdString();
    return out;
}

class ProductAliasAfterWritesTest : public SyncPushTest {
protected:
    // The kept map, patched from the rows written since it was made.
    static Aliases kept() { return sorted(awaitTask(ProductUuidAliasService::instance().buildAliasMap())); }
    // A map made from every stored product by a service that kept nothing.
    static Aliases fresh()
    {
        ProductUuidAliasService service;
        return sorted(awaitTask(service.buildAliasMap()));
    }
    Json apply(Json answer) { return drive(engine().applyPulledChanges(std::move(answer))); }
};

// After each kind of product write the kept map equals one made from every
// stored product, and each write did change it: a product created here, a
// local edit, one deleted, a pulled copy of a known product, a row that stops
// being a product, and a transaction rolled back after a map was made
// from its rows.
TEST_F(ProductAliasAfterWritesTest, KeptMapEqualsAFreshOneAfterEachKindOfWrite)
{
    putRow({.id = "canon", .resource = "products",
            .payload = Json{{"produit_uuid", productUuid('a')}, {"code", "P1"}, {"nom", "Pain"}}.dump(),
            .entityUuid = productUuid('a'), .serverId = std::string("8")});
    putRow({.id = "milk", .resource = "products",
            .payload = Json{{"id", 9}, {"produit_uuid", productUuid('c')}, {"code", "L1"}, {"nom", "Lait"},
                            {"updated_at", "2025-12-01T00:00:00.000Z"}}
                           .dump(),
            .status = "synced", .entityUuid = productUuid('c'), .serverId = std::string("9")});
    EXPECT_TRUE(kept().empty());
    Aliases before = kept();

    const auto step = [&](const char* name, const std::function<void()>& write) {
        write();
        const Aliases now = kept();
        EXPECT_EQ(now, fresh()) << name;
        EXPECT_NE(now, before) << name << ": the write changed no alias";
        before = now;
    };

    step("created here", [] {
        Json product = {{"produit_uuid", productUuid('b')}, {"code", "p1"}, {"nom", " PAIN"}};
        awaitTask(ProduitRepository::instance().createProduit(product));
    });
    step("edited here", [] {
        exec("UPDATE local_entities SET payload = json_set(payload, '$.code', 'L1', '$.nom', 'Lait') "
             "WHERE resource = 'products' AND entity_uuid = ?",
             sqlArgs(productUuid('b')));
    });
    step("deleted", [] {
        exec("DELETE FROM local_entities WHERE resource = 'products' AND entity_uuid = ?", sqlArgs(productUuid('b')));
    });
    step("pulled", [this] {
        apply({{"changes",
                {{{"type", "product"},
                  {"action", "upsert"},
                  {"data", {{"id", 9}, {"produit_uuid", productUuid('c')}, {"code", "P1"}, {"nom", "Pain"}, {"sync_version", 2},
                            {"updated_at", "2026-01-10T00:00:00.000Z"}}}}}}});
        ASSERT_EQ(storedPayload("milk").at("nom"), "Pain");
    });
    step("no longer a product", [] { exec("UPDATE local_entities SET resource = 'archived' WHERE id = 'milk'"); });

    // A map made inside a transaction from a row it wrote, then rolled back.
    putRow({.id = "dup", .resource = "produits",
            .payload = Json{{"produit_uuid", productUuid('d')}, {"code", "P1"}, {"nom", "Pain"}}.dump()});
    EXPECT_EQ(kept(), fresh());
    auto abandoned = LocalDatabase::instance().runTransaction([](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("UPDATE local_entities SET payload = json_set(payload, '$.nom', 'Sel') WHERE id = 'dup'");
        EXPECT_TRUE((co_await ProductUuidAliasService::instance().buildAliasMap(&txn)).isEmpty());
        throw std::logic_error("abandon");
    });
    EXPECT_THROW(awaitTask(std::move(abandoned)), std::logic_error);
    EXPECT_EQ(kept(), (Aliases{{productUuid('d'), productUuid('a')}}));
    EXPECT_EQ(kept(), fresh());
}

} // namespace
