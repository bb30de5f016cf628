#include "support/counter_data.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace benchdata {

namespace {

std::string uuidFrom(std::mt19937_64& random)
{
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(low >> 52), static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

StockMovement base(const std::string& productUuid, const char* type, double quantite, double avant, double apres,
                   qint64 millis)
{
    StockMovement m;
    m.productKeyCandidate = productUuid;
    m.productUuidResolved = productUuid;
    m.type = type;
    m.quantite = quantite;
    m.stockAvant = avant;
    m.stockApres = apres;
    m.dateMouvement = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    return m;
}

} // namespace

CounterData generateCounterData(const CounterDataOptions& options)
{
    std::mt19937_64 random(options.seed);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();

    CounterData data;
    data.produits.reserve(options.products);
    data.mouvements.reserve(options.movements + 16);
    for (std::size_t i = 0; i < options.products; ++i) {
        Produit::Fields fields;
        fields.id = static_cast<std::int64_t>(i + 1);
        fields.code = "P" + std::to_string(i + 1);
        fields.nom = "Produit " + std::to_string(i + 1);
        fields.produitUuid = uuidFrom(random);
        data.produits.emplace_back(fields);
    }

    const std::size_t perProduct = std::max<std::size_t>(1, options.movements / std::max<std::size_t>(1, options.products));
    for (const Produit& product : data.produits) {
        const std::string& uuid = product.produitUuid();
        qint64 at = start + static_cast<qint64>(random() % (90LL * 24 * 3600 * 1000));
        double stock = 50 + static_cast<double>(random() % 50);
        StockMovement entry = base(uuid, "ENTREE", stock, 0, stock, at);
        entry.mouvementUuid = "stock:entree:" + uuid + ":" + std::to_string(at * 1000);
        data.mouvements.push_back(entry);
        std::size_t made = 1;
        while (made < perProduct) {
            at += 60000 + static_cast<qint64>(random() % 3600000);
            if (chance(5)) {
                // A stock count, re-sent once without its uuid (a business copy).
                StockMovement count = base(uuid, "AJUSTEMENT", 0, stock, stock - 1, at);
                count.reference = "INV-" + std::to_string(at);
                data.mouvements.push_back(count);
                ++made;
                stock -= 1;
                if (chance(50) && made < perProduct) {
                    data.mouvements.push_back(count);
                    ++made;
                }
                continue;
            }
            const double quantity = 1 + static_cast<double>(random() % 3);
            const std::string sale = uuidFrom(random);
            StockMovement local = base(uuid, "VENTE", quantity, stock, stock - quantity, at);
            local.mouvementUuid = "pos:sale:" + sale + ":produit:" + uuid;
            local.reference = "LOCAL-" + std::to_string(at);
            local.motif = "Vente POS";
            data.mouvements.push_back(local);
            ++made;
            if (chance(30) && made < perProduct) {
                // The server's echo of the sale, under its own uuid.
                StockMovement echo = local;
                echo.mouvementUuid = uuidFrom(random);
                echo.dateMouvement = QDateTime::fromMSecsSinceEpoch(at + 1500, Qt::UTC);
                if (chance(50)) {
                    // It names the sale in its motif.
                    echo.reference.reset();
                    echo.motif = "Vente " + *local.mouvementUuid;
                } else {
                    // It carries the local number and starts where the sale ended.
                    echo.motif = "vente";
                    echo.stockAvant = local.stockApres;
                    echo.stockApres = local.stockApres - quantity;
                }
                data.mouvements.push_back(echo);
                ++made;
            }
            if (chance(10) && made < perProduct) {
                // The same movement pulled back with its uuid in capitals.
                StockMovement copy = local;
                copy.mouvementUuid = upper(*local.mouvementUuid);
                data.mouvements.push_back(copy);
                ++made;
            }
            stock -= quantity;
        }
    }
    std::shuffle(data.mouvements.begin(), data.mouvements.end(), random);
    return data;
}

} // namespace benchdata
