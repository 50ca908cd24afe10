#pragma once

#include "batch/database_batch.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// One value of a row or of a statement, with the storage class the database gave it. A key read
// from a row is bound back the way it came, so it finds its row however loosely the column is
// typed (in SQLite a text '7' never equals the integer 7 in a column without a type).
struct DatabaseValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::string text; // decimal digits for Integer and Real, the bytes for Text and Blob

    static DatabaseValue Text(std::string text) { return {Kind::Text, std::move(text)}; }
    bool isNull() const { return kind == Kind::Null; }
};
using DatabaseRow = std::vector<DatabaseValue>;

// A table as the database spells it, with its columns in their order.
struct DatabaseTable {
    std::string name;
    std::vector<std::string> columns;
    // False for a MySQL table whose engine ignores transactions (MyISAM): a row there can be cut
    // off half-written.
    bool transactional = true;
};

// One open connection of the batch: the two drivers behind the few calls the run needs. Every
// statement takes its values as bound parameters; the text of a statement may hold nothing but
// fixed words and names that findTable returned, quoted by quoteName. Prepared statements are
// kept for the life of the connection, since the run repeats the same four for every row.
class DatabaseConnection {
public:
    virtual ~DatabaseConnection() = default;
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // The table of this name (the database's own letter case), found with the name as a bound
    // value; nothing when there is none, or when the database could not be asked (error() not
    // empty then).
    virtual std::optional<DatabaseTable> findTable(std::string_view name) = 0;
    // A name in the database's identifier quotes, with the quote character doubled inside.
    virtual std::string quoteName(std::string_view name) const = 0;
    // The rows a statement returns; nothing when it failed.
    virtual std::optional<std::vector<DatabaseRow>> query(const std::string& sql,
                                                          const std::vector<DatabaseValue>& values) = 0;
    // Runs a statement that changes rows: how many rows its condition matched (also those given
    // the values they had already); nothing when it failed.
    virtual std::optional<long long> execute(const std::string& sql, const std::vector<DatabaseValue>& values) = 0;
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;

    // After a call that failed: the database's words, and whether the connection is gone with
    // it, so that nothing more can be done on it.
    const std::string& error() const { return m_error; }
    bool lost() const { return m_lost; }

protected:
    DatabaseConnection() = default;
    void clearError() { m_error.clear(); }
    void setError(std::string error, bool lost)
    {
        m_error = std::move(error);
        m_lost = m_lost || lost;
    }

private:
    std::string m_error;
    bool m_lost = false;
};

struct DatabaseOpening {
    std::unique_ptr<DatabaseConnection> connection; // nothing when it could not be opened
    std::string error;                              // then: why, in the words the log shows
};

// An existing SQLite file, opened for reading and writing; a missing file is never created.
DatabaseOpening OpenSqliteDatabase(const std::filesystem::path& file);
// A MySQL or MariaDB server (the socket when one is given, else host and port), character set
// utf8mb4.
DatabaseOpening OpenMariaDbDatabase(const DatabaseSettings& settings);

} // namespace zendra
