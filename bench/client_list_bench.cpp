#include "pages/clients/clients_page.h"
#include "widgets/list_text.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

namespace {

// 20,000 clients as the cache holds them and 20,000 as a fetch answers: the
// same people with server ids, half of them renamed, in another order.
struct ClientLists {
    std::vector<Client> cached;
    std::vector<Client> fetched;
};

const ClientLists& lists()
{
    static const ClientLists data = [] {
        ClientLists out;
        constexpr int kCount = 20000;
        out.cached.reserve(kCount);
        out.fetched.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            Client c;
            c.id = i % 3 == 0 ? 0 : i + 1;
            c.nom = "Client " + std::to_string((i * 7919) % kCount);
            c.telephone = "+243 99 " + std::to_string(1000000 + i);
            c.email = "client" + std::to_string(i) + "@exemple.cd";
            c.adresse = "Commune " + std::to_string(i % 24) + ", avenue " + std::to_string(i % 300);
            c.clientUuid = i % 4 == 0 ? std::nullopt : std::optional<std::string>("uuid-" + std::to_string(i));
            c.actif = true;
            out.cached.push_back(c);
            Client f = c;
            f.id = i + 1;
            if (i % 2 == 0)
                f.nom += " B";
            out.fetched.push_back(std::move(f));
        }
        for (std::size_t i = 0; i < out.fetched.size() / 2; ++i)
            std::swap(out.fetched[i], out.fetched[out.fetched.size() - 1 - i]);
        return out;
    }();
    return data;
}

// A load: the fetched clients (handed over by the fetch) followed by a copy of
// the cached ones, de-duplicated and sorted. Target ≤ 50 ms.
void BM_ClientListMerge(benchmark::State& state)
{
    const ClientLists& data = lists();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Client> all = data.fetched;
        all.reserve(data.fetched.size() + data.cached.size());
        state.ResumeTiming();
        all.insert(all.end(), data.cached.begin(), data.cached.end());
        benchmark::DoNotOptimize(ClientsPage::dedupe(std::move(all)));
    }
}
BENCHMARK(BM_ClientListMerge)->Unit(benchmark::kMillisecond);

// One keystroke of the search over the merged list. Target ≤ 16 ms.
void BM_ClientListSearch(benchmark::State& state)
{
    const ClientLists& data = lists();
    std::vector<Client> all = data.fetched;
    all.insert(all.end(), data.cached.begin(), data.cached.end());
    std::vector<QString> texts;
    for (const Client& client : ClientsPage::dedupe(all))
        texts.push_back(ClientsPage::searchText(client));
    const QString queries[] = {QStringLiteral("avenue 12"), QStringLiteral("+243 99 10"), QStringLiteral("zzz")};
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ListText::matchingRows(texts, queries[next++ % 3]));
    }
}
BENCHMARK(BM_ClientListSearch)->Unit(benchmark::kMillisecond);

} // namespace
