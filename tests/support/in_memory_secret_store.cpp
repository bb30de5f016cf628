/*
 * Keeps credentials in a map and installs itself as the SecretStore test instance for its
 * lifetime, so tests can edit entries and available directly between calls.
 */
#include "support/in_memory_secret_store.h"

InMemorySecretStore::InMemorySecretStore(bool available)
    : available(available)
{
    SecretStore::setInstanceForTesting(this);
}

InMemorySecretStore::~InMemorySecretStore()
{
    SecretStore::setInstanceForTesting(nullptr);
}

QCoro::Task<SecretStore::ReadResult> InMemorySecretStore::read(QString key)
{
    ReadResult result;
    // Separates a store that did not answer from one that answered without having the key.
    result.answered = available;
    if (available && entries.contains(key))
        result.value = entries.value(key);
    co_return result;
}

QCoro::Task<bool> InMemorySecretStore::write(QString key, QString value)
{
    if (available)
        entries.insert(key, value);
    co_return available;
}

QCoro::Task<bool> InMemorySecretStore::remove(QString key)
{
    if (available)
        entries.remove(key);
    co_return available;
}
