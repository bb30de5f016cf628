#pragma once

#include "core/utils/json.h"

#include <QDate>
#include <QDateTime>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The dashboard's figures computed from the local records. The readers turn
// one stored payload into the few facts the figures need (pure, so they run
// off the user-interface thread while pages are decoded); the accumulator adds
// the facts in reading order and assembles {kpis, lowStocks}.
//
// Days are local calendar days: a date written with "Z" or an offset is
// converted to local time before its day is taken.
class DashboardLocalFigures final {
public:
    static constexpr int kWindowDays = 30;
    static constexpr std::size_t kRecentSales = 5;
    static constexpr std::size_t kLowStockRows = 5;

    struct SaleFacts {
        std::optional<QDate> day;
        // A cancelled sale stays among the recent rows and counts nowhere else.
        bool cancelled = false;
        double amount = 0;
        std::string label;
        std::string payment;
        std::string dateText;
    };
    struct ProductFacts {
        std::string key;
        double stock = 0;
        double minimum = 0;
        std::string code;
        std::string nom;
    };
    struct MovementFacts {
        enum class Kind { add, set, subtract };
        std::string key;
        double quantity = 0;
        Kind kind = Kind::subtract;
    };

    // `rowCreatedAt` is the row's own creation time, the last date fallback.
    static SaleFacts saleFacts(const Json& payload, const std::optional<std::string>& rowCreatedAt);
    // `entityUuid` is the row's column, the product's first key.
    static ProductFacts productFacts(const Json& payload, const std::optional<std::string>& entityUuid);
    static MovementFacts movementFacts(const Json& payload);

    // "Mobile Money", "Carte", "Credit" or "Especes" by the words the value's text holds.
    static std::string paymentLabel(const Json& value);
    // The whole text as ISO-8601, else its first yyyy-MM-dd group; never throws.
    // A moment with a zone comes back in local time; one without is local already.
    static std::optional<QDateTime> parseDateLenient(const std::string& text);
    // Whether a row's payload can be read: a decoded object, or text that
    // decodes to one (a payload that is not a JSON object skips its row).
    static bool readablePayload(const std::string& text, const Json& payload);
    // The number written with two decimals and read back.
    static double roundTwo(double value);

    explicit DashboardLocalFigures(QDate today);

    void addSale(const SaleFacts& sale);
    void addProduct(const ProductFacts& product);
    void addMovement(const MovementFacts& movement);
    // The stock of `key` for a caller that applies its movements itself, as
    // addMovement would one by one (a removal adds the negated quantity).
    double& movedStock(const std::string& key);

    // {"kpis": the twelve local figures in their order, "lowStocks": the first five low rows}.
    Json result() const;
    // Whether the recent rows are full and the last of them is dated by a text
    // not below `text`: a sale of an earlier text could then not join them.
    bool recentRowsNotBefore(const std::string& text) const;

private:
    struct StockEntry {
        double stock = 0;
        std::optional<ProductFacts> product;
    };
    struct RecentRow {
        std::string label;
        double total = 0;
        std::string payment;
        std::string date;
        std::size_t order = 0;
    };

    StockEntry& stockEntry(const std::string& key);
    Json recentSales() const;
    Json insights(std::int64_t lowCount) const;

    QDate m_today;
    QDate m_windowStart;
    std::int64_t m_dayCount = 0;
    double m_dayAmount = 0;
    std::int64_t m_windowCount = 0;
    double m_windowAmount = 0;
    std::vector<std::pair<std::string, double>> m_chart;
    std::unordered_map<std::string, std::size_t> m_chartIndex;
    std::vector<std::pair<std::string, double>> m_payments;
    std::vector<RecentRow> m_recent;
    std::vector<std::string> m_stockOrder;
    std::unordered_map<std::string, StockEntry> m_stocks;
};
