#include "core/utils/interned_text.h"

#include "core/utils/text_hash.h"

#include <array>
#include <functional>
#include <mutex>
#include <ostream>
#include <unordered_set>

namespace {

// Split by hash so that threads making records side by side seldom wait on
// one another.
struct Shard {
    std::mutex mutex;
    // Node-based: a stored text never moves once inserted.
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

constexpr std::size_t kShards = 16;

std::array<Shard, kShards>& shards()
{
    // Never destroyed, nor is the empty text: values may be read while
    // other statics are destroyed at exit.
    static auto* all = new std::array<Shard, kShards>();
    return *all;
}

const std::string& emptyText()
{
    static const auto* empty = new std::string();
    return *empty;
}

} // namespace

InternedText::InternedText(std::string_view text)
{
    if (text.empty())
        return;
    // The texts a thread made last, looked at before the shared store: a list
    // of records names a few kinds a million times over, and threads making
    // records side by side would otherwise all queue on those kinds' shard.
    thread_local std::array<const std::string*, 4> recent{};
    thread_local std::size_t replaced = 0;
    for (const std::string* held : recent) {
        if (held != nullptr && *held == text) {
            m_text = held;
            return;
        }
    }
    const std::size_t hash = TextHash()(text);
    Shard& shard = shards()[hash % kShards];
    const std::lock_guard lock(shard.mutex);
    auto found = shard.texts.find(text);
    if (found == shard.texts.end())
        found = shard.texts.emplace(text).first;
    m_text = &*found;
    recent[replaced++ % recent.size()] = m_text;
}

const std::string& InternedText::str() const
{
    return m_text != nullptr ? *m_text : emptyText();
}

void to_json(Json& json, const InternedText& text)
{
    json = text.str();
}

std::ostream& operator<<(std::ostream& out, const InternedText& text)
{
    return out << text.str();
}
