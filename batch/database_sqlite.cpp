/*
 * Runs SQL against one SQLite file behind the DatabaseConnection interface. OpenSqliteDatabase
 * opens the file, tries a first query and hands over the connection, or a message saying why not.
 * query() and execute() both go through bound(), which gets a cached statement from prepared() and
 * binds the values; they then step it and reset it for its next use. Values travel as text with a
 * kind: column() makes them and bound() turns them back. Failures go to setError() together with
 * fileGone()'s verdict on whether the file is still usable.
 */
#include "batch/database_connection.h"

#include "store/run_directory.h"
#include "text/text_helpers.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <map>

namespace zendra {

namespace {

// How long a statement waits for another program's lock on the file (the site itself writing)
// before the row fails; without it any concurrent writer fails the row at once.
constexpr int kBusyTimeoutMs = 10000;

// Errors after which the file cannot be trusted for the rest of the run: the disk, the file or
// its locks failed, not this one row.
bool fileGone(int code)
{
    // The low byte is the primary code: SQLITE_IOERR_READ, 266, becomes 10, SQLITE_IOERR.
    // SQLITE_BUSY is not in the list, so a lock that outlasts the timeout fails one statement, not
    // the run.
    switch (code & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_MISUSE:
        return true;
    default:
        return false;
    }
}

class SqliteConnection final : public DatabaseConnection {
public:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    ~SqliteConnection() override
    {
        // Statements go first: sqlite3_close refuses a connection that still has any and would
        // leave it open.
        for (auto& [sql, statement] : m_statements) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(m_db);
    }

    std::optional<DatabaseTable> findTable(std::string_view name) override
    {
        // Table names in SQLite ignore ASCII letter case, as NOCASE does.
        const auto tables = query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                                  {DatabaseValue::Text(std::string(name))});
        if (!tables || tables->empty()) {
            return std::nullopt;
        }
        DatabaseTable table{tables->front().front().text, {}, true};
        // The table-valued form of PRAGMA table_info takes the name as a bound value.
        const auto columns =
            query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {DatabaseValue::Text(table.name)});
        if (!columns) {
            return std::nullopt;
        }
        for (const DatabaseRow& row : *columns) {
            table.columns.push_back(row.front().text);
        }
        return table;
    }

    // Names cannot be bound as values, so they go into the SQL text quoted: a"b becomes "a""b".
    std::string quoteName(std::string_view name) const override { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }

    std::optional<std::vector<DatabaseRow>> query(const std::string& sql,
                                                  const std::vector<DatabaseValue>& values) override
    {
        sqlite3_stmt* statement = bound(sql, values);
        if (statement == nullptr) {
            return std::nullopt;
        }
        std::vector<DatabaseRow> rows;
        int code = SQLITE_OK;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            const int count = sqlite3_column_count(statement);
            DatabaseRow row(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                row[static_cast<std::size_t>(i)] = column(statement, i);
            }
            rows.push_back(std::move(row));
        }
        if (code != SQLITE_DONE) {
            return failed(statement, code);
        }
        // The statement stays in the cache: without a reset the next bind on it gives
        // SQLITE_MISUSE, which fileGone() counts as the loss of the file.
        sqlite3_reset(statement);
        return rows;
    }

    std::optional<long long> execute(const std::string& sql, const std::vector<DatabaseValue>& values) override
    {
        sqlite3_stmt* statement = bound(sql, values);
        if (statement == nullptr) {
            return std::nullopt;
        }
        const int code = sqlite3_step(statement);
        if (code != SQLITE_DONE && code != SQLITE_ROW) {
            return failed(statement, code);
        }
        sqlite3_reset(statement);
        // Meaningful after INSERT, UPDATE or DELETE; other statements leave the count of the last
        // such one. An UPDATE counts the rows its WHERE matched, also those whose values stay the
        // same.
        return sqlite3_changes64(m_db);
    }

    // IMMEDIATE takes the write lock at once, so a busy file fails before the row is touched
    // rather than at the commit.
    bool begin() override { return plain("BEGIN IMMEDIATE"); }
    bool commit() override { return plain("COMMIT"); }
    void rollback() override
    {
        // After some errors SQLite has already rolled back by itself, and a ROLLBACK would then
        // fail. Nothing here calls setError(), so the error that led to the rollback stays for the
        // caller.
        if (!sqlite3_get_autocommit(m_db)) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

private:
    static DatabaseValue column(sqlite3_stmt* statement, int i)
    {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            return {DatabaseValue::Kind::Integer, std::to_string(sqlite3_column_int64(statement, i))};
        case SQLITE_FLOAT: {
            // The shortest text that reads back as the same double: SQLite's own text form keeps
            // 15 digits, and a key rounded so finds no row.
            char digits[32];
            // The sum 0.1 + 0.2 gives 0.30000000000000004 here, where 15 digits would give 0.3.
            // The shortest form of a double takes at most 24 characters, so 32 are enough.
            const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_double(statement, i)).ptr;
            return {DatabaseValue::Kind::Real, std::string(digits, end)};
        }
        case SQLITE_TEXT:
            return {DatabaseValue::Kind::Text, textOf(statement, i)};
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            return {DatabaseValue::Kind::Blob,
                    bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))) : ""};
        }
        default:
            return {};
        }
    }
    static std::string textOf(sqlite3_stmt* statement, int i)
    {
        // Text before length: sqlite3_column_bytes then counts the UTF-8 form just made. Building
        // the string by that length also keeps zero bytes inside the text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))) : std::string();
    }

    // Keyed by the SQL text, so a text run for many rows is compiled once. Values belong in
    // bindings: written into the text they would add a statement per row, kept until the
    // connection closes.
    sqlite3_stmt* prepared(const std::string& sql)
    {
        if (const auto found = m_statements.find(sql); found != m_statements.end()) {
            return found->second;
        }
        sqlite3_stmt* statement = nullptr;
        const int code = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                            &statement, nullptr);
        if (code != SQLITE_OK) {
            setError(sqlite3_errmsg(m_db), fileGone(code));
            return nullptr;
        }
        m_statements.emplace(sql, statement);
        return statement;
    }

    sqlite3_stmt* bound(const std::string& sql, const std::vector<DatabaseValue>& values)
    {
        clearError();
        if (lost()) {
            setError("数据库文件已不能使用", true);
            return nullptr;
        }
        sqlite3_stmt* statement = prepared(sql);
        if (statement == nullptr) {
            return nullptr;
        }
        // Text and blobs are bound without a copy, so the last call's bindings may point to memory
        // that is gone. Cleared parameters read as NULL, also those for which values has no entry.
        sqlite3_clear_bindings(statement);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const DatabaseValue& value = values[i];
            const int at = static_cast<int>(i) + 1;
            int code = SQLITE_OK;
            switch (value.kind) {
            case DatabaseValue::Kind::Null:
                code = sqlite3_bind_null(statement, at);
                break;
            case DatabaseValue::Kind::Integer:
                code = sqlite3_bind_int64(statement, at, std::strtoll(value.text.c_str(), nullptr, 10));
                break;
            case DatabaseValue::Kind::Real: {
                double real = 0;
                std::from_chars(value.text.data(), value.text.data() + value.text.size(), real);
                code = sqlite3_bind_double(statement, at, real);
                break;
            }
            case DatabaseValue::Kind::Text:
                // SQLITE_STATIC makes no copy: values must live until the statement has been
                // stepped, as it does in query() and execute().
                code = sqlite3_bind_text64(statement, at, value.text.data(), value.text.size(), SQLITE_STATIC,
                                           SQLITE_UTF8);
                break;
            case DatabaseValue::Kind::Blob:
                code = sqlite3_bind_blob64(statement, at, value.text.data(), value.text.size(), SQLITE_STATIC);
                break;
            }
            if (code != SQLITE_OK) {
                setError(sqlite3_errmsg(m_db), fileGone(code));
                return nullptr;
            }
        }
        return statement;
    }

    std::nullopt_t failed(sqlite3_stmt* statement, int code)
    {
        // Read before the reset, since a later call on the connection may replace the message.
        setError(sqlite3_errmsg(m_db), fileGone(code));
        sqlite3_reset(statement);
        return std::nullopt;
    }

    bool plain(const char* sql)
    {
        clearError();
        const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            setError(sqlite3_errmsg(m_db), fileGone(code));
            return false;
        }
        return true;
    }

    sqlite3* m_db;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

} // namespace

DatabaseOpening OpenSqliteDatabase(const std::filesystem::path& file)
{
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
        return {nullptr, "找不到 SQLite 数据库文件：" + PathToUtf8(file)};
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a file that vanished since the check is not made anew. NOMUTEX
    // leaves out SQLite's own lock, so two threads must not use the connection at once.
    const int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and must be closed.
        // Only without memory for it is db null, and closing null does nothing.
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        return {nullptr, "无法打开 SQLite 数据库文件：" + PathToUtf8(file) + "（" + why + "）"};
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // From here the connection owns db, so the failure return below closes it too.
    auto connection = std::make_unique<SqliteConnection>(db);
    // SQLite reads the file only at the first statement: a file that is not a database is found
    // here, not in the middle of the run.
    if (!connection->query("SELECT count(*) FROM sqlite_master", {})) {
        return {nullptr, "无法打开 SQLite 数据库文件：" + PathToUtf8(file) + "（" + connection->error() + "）"};
    }
    return {std::move(connection), {}};
}

} // namespace zendra
