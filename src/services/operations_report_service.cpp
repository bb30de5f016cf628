#include "services/operations_report_service.h"

#include "core/cache/trc_stable_snapshot_store.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/db/local_database.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "core/utils/future_result.h"
#include "core/utils/json_within.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kReportPath = "/ordamontex/reports/operations?";

const char* const kSourceRemote = "remote";
const char* const kSourceSnapshot = "stable_sqlite";

// The report's own snapshot text: "Tout" on a year of sales writes well over
// the cap on text from outside, which would make every such snapshot a miss.
constexpr std::size_t kMaxSnapshotBytes = std::size_t(1) << 30;

// A 200 answer: the body must be a JSON object; the report only when `status` is true.
std::optional<OperationsReport> answeredReport(const std::string& body)
{
    const Json decoded = parseJsonChecked(body);
    if (!decoded.is_object())
        throw std::runtime_error("REPORT_ANSWER_NOT_A_MAP");
    const auto status = decoded.find("status");
    if (status == decoded.end() || !status->is_boolean() || !status->get<bool>())
        return std::nullopt;
    return OperationsReport::fromJson(decoded, kSourceRemote);
}

// Lines of a snapshot list written or read as one part, the parts side by side.
constexpr std::size_t kSnapshotPart = 2048;

const char* const kListKeys[] = {"commercial_operations", "cash_operations", "stock_operations"};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// Just past the JSON value that begins at `at`, judged by its brackets and
// quotes alone (the parser checks the rest); npos when it does not end.
std::size_t valueEnd(std::string_view text, std::size_t at)
{
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            if (i >= text.size())
                return std::string_view::npos;
            if (depth == 0)
                return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (depth == 0 && (c == ',' || isBlank(c))) {
            return i;
        }
    }
    return depth == 0 ? text.size() : std::string_view::npos;
}

// Where each of the three lists lies in a snapshot's top-level map: the text
// of each entry, and the text with the lists emptied. None when the text is
// not laid out so (the whole text is then parsed as before).
struct SnapshotLayout {
    std::string outline;
    std::array<bool, 3> found{};
    std::array<std::vector<std::string_view>, 3> entries;
};

std::optional<SnapshotLayout> snapshotLayout(std::string_view text)
{
    SnapshotLayout layout;
    std::array<bool, 3>& seen = layout.found;
    std::size_t copied = 0;
    std::size_t at = skipBlanks(text, 0);
    if (at >= text.size() || text[at] != '{')
        return std::nullopt;
    at = skipBlanks(text, at + 1);
    while (at < text.size() && text[at] != '}') {
        if (text[at] != '"')
            return std::nullopt;
        const std::size_t keyEnd = valueEnd(text, at);
        if (keyEnd == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        at = skipBlanks(text, keyEnd);
        if (at >= text.size() || text[at] != ':')
            return std::nullopt;
        at = skipBlanks(text, at + 1);
        if (at >= text.size())
            return std::nullopt;
        // A "data" map would hold the report itself: read whole.
        if (key == "data")
            return std::nullopt;
        const std::size_t end = valueEnd(text, at);
        if (end == std::string_view::npos || end == at)
            return std::nullopt;
        const auto list = std::find(std::begin(kListKeys), std::end(kListKeys), key);
        if (list != std::end(kListKeys) && text[at] == '[') {
            const std::size_t k = static_cast<std::size_t>(list - std::begin(kListKeys));
            if (seen[k])
                return std::nullopt;
            seen[k] = true;
            std::size_t entry = skipBlanks(text, at + 1);
            while (entry != end - 1) {
                const std::size_t entryEnd = valueEnd(text, entry);
                if (entryEnd == std::string_view::npos || entryEnd == entry || entryEnd > end - 1)
                    return std::nullopt;
                layout.entries[k].push_back(text.substr(entry, entryEnd - entry));
                entry = skipBlanks(text, entryEnd);
                if (entry == end - 1)
                    break;
                if (text[entry] != ',')
                    return std::nullopt;
                // A comma is followed by an entry.
                entry = skipBlanks(text, entry + 1);
                if (entry >= end - 1)
                    return std::nullopt;
            }
            layout.outline.append(text.substr(copied, at + 1 - copied));
            copied = end - 1;
        }
        at = skipBlanks(text, end);
        if (at < text.size() && text[at] == ',')
            at = skipBlanks(text, at + 1);
        else if (at >= text.size() || text[at] != '}')
            return std::nullopt;
    }
    layout.outline.append(text.substr(copied));
    return layout;
}

// Appends `"key":value` as the JSON writer spells it (escapes, numbers, a
// refusal of text that is not UTF-8), after a comma unless first.
template <typename T>
void appendMember(std::string& out, const char* key, const T& value, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += Json(value).dump();
}

// Printable ASCII but the quote and the backslash is written as it is; any
// other text goes through the JSON writer, which escapes it or refuses it.
// Most of a year's lines are plain: a JSON value made for each field of each
// line took as long as the rest of the snapshot's text.
void appendMember(std::string& out, const char* key, const std::string& value, bool first = false)
{
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!plain) {
        appendMember<std::string>(out, key, value, first);
        return;
    }
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
}

template <typename T>
void appendMember(std::string& out, const char* key, const std::optional<T>& value)
{
    if (value)
        appendMember(out, key, *value);
}

// A line's text, byte for byte `line.toJson().dump()` (keys in its order,
// absent values left out) without building the line as a JSON map: a year's
// snapshot has hundreds of thousands of lines.
void appendLineText(std::string& out, const OperationReportItem& line)
{
    out += '{';
    appendMember(out, "uuid", line.uuid, true);
    appendMember(out, "type", line.type);
    appendMember(out, "group", line.group);
    appendMember(out, "nature", line.nature);
    appendMember(out, "date", line.date);
    appendMember(out, "reference", line.reference);
    appendMember(out, "label", line.label);
    appendMember(out, "description", line.description);
    appendMember(out, "amount", line.amount);
    appendMember(out, "paid_amount", line.paidAmount);
    appendMember(out, "due_amount", line.dueAmount);
    appendMember(out, "quantity", line.quantity);
    appendMember(out, "status", line.status);
    appendMember(out, "client_name", line.clientName);
    appendMember(out, "caisse_name", line.caisseName);
    appendMember(out, "category_name", line.categoryName);
    appendMember(out, "product_name", line.productName);
    appendMember(out, "beneficiary", line.beneficiary);
    appendMember(out, "sync_status", line.syncStatus);
    appendMember(out, "source_type", line.sourceType);
    appendMember(out, "source_id", line.sourceId);
    out += '}';
}

// The lines of a part of a list; none when an entry is not JSON.
std::optional<std::vector<OperationReportItem>> snapshotLines(std::vector<std::string_view> entries)
{
    std::vector<OperationReportItem> lines;
    lines.reserve(entries.size());
    for (const std::string_view entry : entries) {
        JsonRefusal refusal = JsonRefusal::None;
        const Json value = parseJsonWithin(entry, kMaxSnapshotBytes, &refusal);
        if (refusal != JsonRefusal::None)
            return std::nullopt;
        if (value.is_object())
            lines.push_back(OperationReportItem::fromJson(value));
    }
    return lines;
}

// The snapshot read with the lines of its lists parsed a part at a time, the
// parts side by side: a month's lists are megabytes of text to parse. None
// when the text is not laid out as this program writes it, or does not parse.
std::optional<OperationsReport> listsSideBySide(const std::string& text)
{
    if (text.size() > kMaxSnapshotBytes)
        return std::nullopt;
    std::optional<SnapshotLayout> layout = snapshotLayout(text);
    if (!layout)
        return std::nullopt;
    std::array<std::vector<QFuture<std::optional<std::vector<OperationReportItem>>>>, 3> parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::vector<std::string_view>& entries = layout->entries[k];
        for (std::size_t first = 0; first < entries.size(); first += kSnapshotPart) {
            const std::size_t last = std::min(entries.size(), first + kSnapshotPart);
            parts[k].push_back(QtConcurrent::run(&snapshotLines,
                                                 std::vector<std::string_view>(entries.begin() + first, entries.begin() + last)));
        }
    }
    const Json outline = parseJsonWithin(layout->outline, kMaxSnapshotBytes);
    std::array<std::vector<OperationReportItem>, 3> lists;
    bool read = true;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        for (QFuture<std::optional<std::vector<OperationReportItem>>>& part : parts[k]) {
            std::optional<std::vector<OperationReportItem>> lines = part.takeResult();
            if (!lines)
                read = false;
            else
                lists[k].insert(lists[k].end(), std::make_move_iterator(lines->begin()),
                                std::make_move_iterator(lines->end()));
        }
    }
    if (!read || !outline.is_object())
        return std::nullopt;
    OperationsReport report = OperationsReport::fromJson(outline, kSourceSnapshot);
    std::vector<OperationReportItem>* const targets[] = {&report.commercialOperations, &report.cashOperations,
                                                         &report.stockOperations};
    for (std::size_t k = 0; k < lists.size(); ++k) {
        if (layout->found[k])
            *targets[k] = std::move(lists[k]);
    }
    return report;
}

// Snapshot writes that follow the answer they store, by file and key. A read
// of the key waits for them, as do a later write of it and the dropping of
// every snapshot: a write landing after either would bring an older report
// back. Only the open file's writes are waited for: another file's write
// cannot touch this file's snapshots, and its file may be gone with its jobs.
// Touched on the user-interface thread only.
struct PendingWrite {
    QString file;
    QString key;
    QFuture<void> done;
};

std::vector<PendingWrite>& pendingWrites()
{
    static std::vector<PendingWrite> writes;
    return writes;
}

// The open file's writes of `key` still running (of every key when none).
std::vector<QFuture<void>> pendingWritesOf(const std::optional<QString>& key)
{
    std::vector<PendingWrite>& writes = pendingWrites();
    std::erase_if(writes, [](const PendingWrite& write) { return write.done.isFinished(); });
    const QString file = LocalDatabase::instance().currentFilePath();
    std::vector<QFuture<void>> waiting;
    for (const PendingWrite& write : writes) {
        if (write.file == file && (!key || write.key == *key))
            waiting.push_back(write.done);
    }
    return waiting;
}

QCoro::Task<> awaitWrites(std::vector<QFuture<void>> waiting)
{
    for (QFuture<void>& done : waiting)
        co_await done;
}

} // namespace

std::optional<OperationsReport> OperationsReportService::_snapshotReport(const std::string& text)
{
    if (std::optional<OperationsReport> report = listsSideBySide(text))
        return report;
    JsonRefusal refusal = JsonRefusal::None;
    const Json decoded = parseJsonWithin(text, kMaxSnapshotBytes, &refusal);
    if (refusal != JsonRefusal::None)
        logSwallowedFailure("OPERATIONS_REPORT_SNAPSHOT_UNREADABLE", jsonRefusalCode(refusal));
    if (!decoded.is_object())
        return std::nullopt;
    return OperationsReport::fromJson(decoded, kSourceSnapshot);
}

std::string OperationsReportService::_snapshotText(const OperationsReport& report)
{
    // Everything but the three lists is small: written whole, with each list
    // empty, then each list is written into its place a line at a time.
    OperationsReport head;
    head.reportVersion = report.reportVersion;
    head.summary = report.summary;
    head.productAnalysis = report.productAnalysis;
    head.generatedAt = report.generatedAt;
    head.source = report.source;
    const std::string outline = head.toSnapshotJson().dump();
    const std::pair<std::string_view, const std::vector<OperationReportItem>*> lists[] = {
        {R"("commercial_operations":[])", &report.commercialOperations},
        {R"("cash_operations":[])", &report.cashOperations},
        {R"("stock_operations":[])", &report.stockOperations}};
    // Where each list closes in the outline; a quote inside a text value is
    // escaped, so a key is found only as a key.
    std::array<std::size_t, 3> closes{};
    std::size_t from = 0;
    for (std::size_t k = 0; k < closes.size(); ++k) {
        const std::size_t at = outline.find(lists[k].first, from);
        if (at == std::string::npos)
            return report.toSnapshotJson().dump();
        closes[k] = at + lists[k].first.size() - 1;
        from = closes[k];
    }
    // The lines of the three lists are written a part at a time, the parts
    // side by side; the text is put together once its length is known (grown
    // a piece at a time, a year's text was copied over and over).
    std::array<std::vector<QFuture<std::string>>, 3> parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::vector<OperationReportItem>* items = lists[k].second;
        for (std::size_t first = 0; first < items->size(); first += kSnapshotPart) {
            const std::size_t last = std::min(items->size(), first + kSnapshotPart);
            parts[k].push_back(QtConcurrent::run([items, first, last] {
                std::string part;
                for (std::size_t i = first; i < last; ++i) {
                    if (i != first)
                        part += ',';
                    appendLineText(part, (*items)[i]);
                }
                return part;
            }));
        }
    }
    std::array<std::vector<std::string>, 3> written;
    std::size_t length = outline.size();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        for (QFuture<std::string>& part : parts[k]) {
            written[k].push_back(part.takeResult());
            length += written[k].back().size() + 1;
        }
    }
    std::string text;
    text.reserve(length);
    from = 0;
    for (std::size_t k = 0; k < written.size(); ++k) {
        text.append(outline, from, closes[k] - from);
        for (std::size_t i = 0; i < written[k].size(); ++i) {
            if (i != 0)
                text += ',';
            text += written[k][i];
            std::string().swap(written[k][i]);
        }
        from = closes[k];
    }
    text.append(outline, from, std::string::npos);
    return text;
}

const QStringList OperationsReportService::kFingerprintResources = {
    QStringLiteral("sales"),           QStringLiteral("depenses"), QStringLiteral("caisse_movements"),
    QStringLiteral("cash_movements"),  QStringLiteral("caisse_mouvements"), QStringLiteral("stock_movements"),
    QStringLiteral("products"),        QStringLiteral("produits"), QStringLiteral("paiements"),
    QStringLiteral("payments")};

QString OperationsReportService::_dateKeyPart(const std::optional<QDate>& date)
{
    if (!date)
        return QStringLiteral("all");
    return QStringLiteral("%1-%2-%3")
        .arg(date->year(), 4, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->day(), 2, 10, QLatin1Char('0'));
}

QString OperationsReportService::_stableSnapshotKey(const std::optional<QDate>& start,
                                                    const std::optional<QDate>& end,
                                                    const std::optional<QString>& period)
{
    const QString code = period && !period->isEmpty() ? *period : QStringLiteral("custom");
    return QString::fromLatin1(kSnapshotPrefix) + code + u'_' + _dateKeyPart(start) + u'_' + _dateKeyPart(end);
}

QString OperationsReportService::_remoteQuery(const std::optional<QDate>& start, const std::optional<QDate>& end,
                                              const std::optional<QString>& period, int limit)
{
    QStringList parts;
    if (start)
        parts << QStringLiteral("start_date=") + _dateKeyPart(start);
    if (end)
        parts << QStringLiteral("end_date=") + _dateKeyPart(end);
    if (period.value_or(QString()).toLower() == QLatin1String("all") && !start && !end)
        parts << QStringLiteral("period=all") << QStringLiteral("all=1");
    parts << QStringLiteral("limit=%1").arg(limit) << QStringLiteral("per_page=%1").arg(limit);
    return parts.join(u'&');
}

QCoro::Task<OperationsReport> OperationsReportService::fetchStableReport(std::optional<QDate> start,
                                                                         std::optional<QDate> end,
                                                                         std::optional<QString> period, bool force)
{
    const QString key = _stableSnapshotKey(start, end, period);
    std::vector<QFuture<void>> writing = pendingWritesOf(key);
    co_await awaitWrites(std::move(writing));
    std::optional<OperationsReport> stored;
    if (!force) {
        // A snapshot that cannot be read counts as absent.
        std::function<QCoro::Task<>()> read = [&stored, &key]() -> QCoro::Task<> {
            TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
            const QString fingerprint = co_await store.fingerprintForResources(kFingerprintResources);
            std::optional<std::string> text = co_await store.readJsonText(fingerprint, key);
            if (!text)
                co_return;
            QFuture<std::optional<OperationsReport>> decoding = QtConcurrent::run(&_snapshotReport, std::move(*text));
            stored = co_await takeFutureResult(std::move(decoding));
        };
        co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_READ_FAILED", std::move(read));
    }
    if (stored)
        co_return OperationsReport(std::move(*stored));
    OperationsReport report = co_await fetchLocalReport(start, end);
    co_await _writeStableReportAfterAnswer(report, key, QString::fromStdString(report.source));
    co_return report;
}

QCoro::Task<bool> OperationsReportService::shouldVerifyRemoteReport(std::optional<QDate> start,
                                                                    std::optional<QDate> end,
                                                                    std::optional<QString> period)
{
    const QString key = _stableSnapshotKey(start, end, period);
    std::vector<QFuture<void>> writing = pendingWritesOf(key);
    co_await awaitWrites(std::move(writing));
    co_return co_await TrcStableSnapshotStore::instance().shouldVerifyRemote(key);
}

QCoro::Task<std::optional<OperationsReport>> OperationsReportService::refreshCanonicalReport(
    std::optional<QDate> start, std::optional<QDate> end, std::optional<QString> period, int limit)
{
    co_return co_await fetchRemoteReport(start, end, std::move(period), limit);
}

QCoro::Task<std::optional<OperationsReport>> OperationsReportService::fetchRemoteReport(
    std::optional<QDate> start, std::optional<QDate> end, std::optional<QString> period, int limit)
{
    if (!co_await NetworkService::instance().isOnline() || SessionManager::isGuest())
        co_return std::nullopt;
    const QString path = QString::fromLatin1(kReportPath) + _remoteQuery(start, end, period, limit);
    const std::optional<ApiResponse> response = co_await ApiWrapper::get(path, true, false);
    if (!response || response->statusCode != 200)
        co_return std::nullopt;
    QFuture<std::optional<OperationsReport>> reading = QtConcurrent::run(&answeredReport, response->body);
    std::optional<OperationsReport> report = co_await takeFutureResult(std::move(reading));
    if (!report)
        co_return std::nullopt;
    co_await _writeStableReport(*report, start, end, period, true, QString::fromLatin1(kSourceRemote));
    co_return report;
}

QCoro::Task<> OperationsReportService::invalidateCache()
{
    std::vector<QFuture<void>> writing = pendingWritesOf(std::nullopt);
    co_await awaitWrites(std::move(writing));
    // The store swallows and logs its own failures.
    co_await TrcStableSnapshotStore::instance().invalidateByPrefix(QString::fromLatin1(kSnapshotPrefix));
}

QCoro::Task<> OperationsReportService::_writeStableReport(const OperationsReport& report, std::optional<QDate> start,
                                                          std::optional<QDate> end, std::optional<QString> period,
                                                          bool remoteVerified, QString source)
{
    std::vector<QFuture<void>> writing = pendingWritesOf(_stableSnapshotKey(start, end, period));
    co_await awaitWrites(std::move(writing));
    std::function<QCoro::Task<>()> write = [&report, start, end, period, remoteVerified, source]() -> QCoro::Task<> {
        TrcStableSnapshotStore& store = TrcStableSnapshotStore::instance();
        const QString fingerprint = co_await store.fingerprintForResources(kFingerprintResources);
        const OperationsReport* written = &report;
        QFuture<std::string> encoding = QtConcurrent::run([written] { return _snapshotText(*written); });
        std::string text = co_await takeFutureResult(std::move(encoding));
        co_await store.writeJsonText(fingerprint, _stableSnapshotKey(start, end, period), std::move(text),
                                     remoteVerified, source);
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_WRITE_FAILED", std::move(write));
}

QCoro::Task<> OperationsReportService::_snapshotWritesSettled()
{
    std::vector<QFuture<void>> writing = pendingWritesOf(std::nullopt);
    co_await awaitWrites(std::move(writing));
}

QCoro::Task<> OperationsReportService::_writeStableReportAfterAnswer(const OperationsReport& report, QString key,
                                                                    QString source)
{
    // Taken now, as the report is handed over: a record written from here on
    // must make the stored report stale.
    QString fingerprint;
    std::function<QCoro::Task<>()> take = [&fingerprint]() -> QCoro::Task<> {
        fingerprint = co_await TrcStableSnapshotStore::instance().fingerprintForResources(kFingerprintResources);
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_WRITE_FAILED", std::move(take));
    if (fingerprint.isEmpty())
        co_return;
    // The text is made from the report while it is still here; a report's
    // copy would cost the user about as much as its text.
    std::string text;
    std::function<QCoro::Task<>()> encode = [&report, &text]() -> QCoro::Task<> {
        const OperationsReport* written = &report;
        QFuture<std::string> encoding = QtConcurrent::run([written] { return _snapshotText(*written); });
        text = co_await takeFutureResult(std::move(encoding));
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_WRITE_FAILED", std::move(encode));
    if (text.empty())
        co_return;

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    std::vector<QFuture<void>> earlier = pendingWritesOf(key);
    const QString file = LocalDatabase::instance().currentFilePath();
    pendingWrites().push_back(PendingWrite{file, key, done->future()});
    launchDetached([](std::shared_ptr<QPromise<void>> done, std::vector<QFuture<void>> earlier, QString file,
                      QString fingerprint, QString key, std::string text, QString source) -> QCoro::Task<> {
        co_await awaitWrites(std::move(earlier));
        // Another account's file opened meanwhile: the report is not its own.
        if (LocalDatabase::instance().currentFilePath() == file) {
            std::function<QCoro::Task<>()> write = [&]() -> QCoro::Task<> {
                co_await TrcStableSnapshotStore::instance().writeJsonText(fingerprint, key, std::move(text), false,
                                                                         source);
            };
            co_await runBestEffortAsync("OPERATIONS_REPORT_SNAPSHOT_WRITE_FAILED", std::move(write));
        }
        done->finish();
    }(done, std::move(earlier), file, std::move(fingerprint), std::move(key), std::move(text), std::move(source)));
}
