#pragma once

class SqliteConnection;

// The schema of the per-account database file: the tables and indexes of a new
// file and the steps that bring an older file to the current version. Both run
// on the worker inside the opening's exclusive transaction.
class LocalDatabaseSchema {
public:
    // Stored in "PRAGMA user_version".
    static constexpr int kVersion = 12;

    static void create(SqliteConnection& connection, int version);
    // The upgrade steps (local_database_upgrade.cpp), in their fixed order.
    static void upgrade(SqliteConnection& connection, int oldVersion, int newVersion);

    static bool hasTable(SqliteConnection& connection, const char* table);

    // The indexes derived from the rows alone, made at each opening when
    // missing (no version step: a file without them is still read, only
    // slower). A failure is logged and leaves the file as it was.
    static void addDerivedIndexes(SqliteConnection& connection);

private:
    // After the upgrade steps: creates each current table still missing, with
    // all its indexes (such a table is empty). Returns whether `local_entities` was missing.
    static bool createMissingTables(SqliteConnection& connection);
};
