#include "batch/database_connection.h"

#include "text/text_helpers.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace zendra {

namespace {

// A server that does not answer the connection at all (a firewall dropping packets) would hold
// the start of the run for the system's TCP time-out, minutes.
constexpr unsigned kConnectTimeoutS = 10;
// A server that vanished without closing the connection would leave the run waiting for ever.
// Longer than the longest wait a healthy server makes: a row lock held by another program
// (InnoDB's own lock wait time-out is 50 s).
constexpr unsigned kReadWriteTimeoutS = 90;

// Client-side errors (2000-2999, and the connector's own from 5000) mean the connection itself
// failed; a few server errors say the same from the other end.
bool connectionGone(unsigned code)
{
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code < 6000) ||
           code == ER_SERVER_SHUTDOWN || code == ER_CONNECTION_KILLED;
}

bool isIntegerField(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return true;
    default:
        return false;
    }
}

bool isRealField(enum_field_types type)
{
    return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_DECIMAL ||
           type == MYSQL_TYPE_NEWDECIMAL;
}

// Character set number 63 is "binary": the column holds bytes, not text.
constexpr unsigned kBinaryCharset = 63;

DatabaseValue::Kind kindOf(const MYSQL_FIELD& field)
{
    if (isIntegerField(field.type)) {
        return DatabaseValue::Kind::Integer;
    }
    if (isRealField(field.type)) {
        return DatabaseValue::Kind::Real;
    }
    const bool stringLike = field.type == MYSQL_TYPE_STRING || field.type == MYSQL_TYPE_VAR_STRING ||
                            field.type == MYSQL_TYPE_VARCHAR || field.type == MYSQL_TYPE_BLOB ||
                            field.type == MYSQL_TYPE_TINY_BLOB || field.type == MYSQL_TYPE_MEDIUM_BLOB ||
                            field.type == MYSQL_TYPE_LONG_BLOB;
    return stringLike && field.charsetnr == kBinaryCharset ? DatabaseValue::Kind::Blob : DatabaseValue::Kind::Text;
}

class MariaDbConnection final : public DatabaseConnection {
public:
    explicit MariaDbConnection(MYSQL* mysql) : m_mysql(mysql) {}
    ~MariaDbConnection() override
    {
        for (auto& [sql, statement] : m_statements) {
            mysql_stmt_close(statement);
        }
        mysql_close(m_mysql);
    }

    std::optional<DatabaseTable> findTable(std::string_view name) override
    {
        const auto columns = query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS "
                                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
                                   "ORDER BY TABLE_NAME, ORDINAL_POSITION",
                                   {DatabaseValue::Text(std::string(name))});
        if (!columns || columns->empty()) {
            return std::nullopt;
        }
        // Where table names ignore letter case, "Articles" and "articles" may both answer: the one
        // spelt as asked wins, else the first.
        std::string spelling = columns->front()[0].text;
        for (const DatabaseRow& row : *columns) {
            if (row[0].text == name) {
                spelling = row[0].text;
            }
        }
        DatabaseTable table{spelling, {}, true};
        for (const DatabaseRow& row : *columns) {
            if (row[0].text == spelling) {
                table.columns.push_back(row[1].text);
            }
        }
        const auto engine = query("SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
                                  "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                                  "WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = ?",
                                  {DatabaseValue::Text(spelling)});
        if (!engine) {
            return std::nullopt;
        }
        // A view has no engine of its own; it writes through to its table.
        table.transactional = engine->empty() || engine->front()[0].text != "NO";
        return table;
    }

    std::string quoteName(std::string_view name) const override { return "`" + ReplaceAll(name, "`", "``") + "`"; }

    std::optional<std::vector<DatabaseRow>> query(const std::string& sql,
                                                  const std::vector<DatabaseValue>& values) override
    {
        MYSQL_STMT* statement = executed(sql, values);
        if (statement == nullptr) {
            return std::nullopt;
        }
        MYSQL_RES* metadata = mysql_stmt_result_metadata(statement);
        if (metadata == nullptr) {
            return std::vector<DatabaseRow>{};
        }
        std::optional<std::vector<DatabaseRow>> rows = fetchAll(statement, metadata);
        mysql_free_result(metadata);
        mysql_stmt_free_result(statement);
        return rows;
    }

    std::optional<long long> execute(const std::string& sql, const std::vector<DatabaseValue>& values) override
    {
        MYSQL_STMT* statement = executed(sql, values);
        if (statement == nullptr) {
            return std::nullopt;
        }
        // The connection asks for found rows, so a row given the values it had counts too.
        return static_cast<long long>(mysql_stmt_affected_rows(statement));
    }

    bool begin() override { return plain("START TRANSACTION"); }
    bool commit() override { return plain("COMMIT"); }
    void rollback() override
    {
        if (!lost()) {
            mysql_query(m_mysql, "ROLLBACK");
        }
    }

private:
    MYSQL_STMT* prepared(const std::string& sql)
    {
        if (const auto found = m_statements.find(sql); found != m_statements.end()) {
            return found->second;
        }
        MYSQL_STMT* statement = mysql_stmt_init(m_mysql);
        if (statement == nullptr) {
            fail();
            return nullptr;
        }
        if (mysql_stmt_prepare(statement, sql.c_str(), static_cast<unsigned long>(sql.size())) != 0) {
            fail(statement);
            mysql_stmt_close(statement);
            return nullptr;
        }
        m_statements.emplace(sql, statement);
        return statement;
    }

    MYSQL_STMT* executed(const std::string& sql, const std::vector<DatabaseValue>& values)
    {
        clearError();
        if (lost()) {
            setError("与数据库的连接已断开", true);
            return nullptr;
        }
        MYSQL_STMT* statement = prepared(sql);
        if (statement == nullptr) {
            return nullptr;
        }
        std::vector<MYSQL_BIND> binds(values.size());
        std::vector<long long> integers(values.size());
        std::vector<unsigned long> lengths(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const DatabaseValue& value = values[i];
            MYSQL_BIND& bind = binds[i];
            std::memset(&bind, 0, sizeof bind);
            switch (value.kind) {
            case DatabaseValue::Kind::Null:
                bind.buffer_type = MYSQL_TYPE_NULL;
                break;
            case DatabaseValue::Kind::Integer: {
                // Bound as a number: against an integer column a string would be compared as a
                // double, which cannot tell large keys apart.
                const char* first = value.text.data();
                const char* last = first + value.text.size();
                unsigned long long magnitude = 0;
                if (value.text.starts_with('-') || std::from_chars(first, last, magnitude).ec != std::errc()) {
                    std::from_chars(first, last, integers[i]);
                } else if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) {
                    std::memcpy(&integers[i], &magnitude, sizeof magnitude);
                    bind.is_unsigned = 1;
                } else {
                    integers[i] = static_cast<long long>(magnitude);
                }
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &integers[i];
                break;
            }
            case DatabaseValue::Kind::Real:
            case DatabaseValue::Kind::Text:
            case DatabaseValue::Kind::Blob:
                // Real keys go as their text, which the server reads back exactly; bytes as a
                // blob, so that no character set conversion touches them.
                bind.buffer_type = value.kind == DatabaseValue::Kind::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                bind.buffer = const_cast<char*>(value.text.data());
                bind.buffer_length = static_cast<unsigned long>(value.text.size());
                lengths[i] = bind.buffer_length;
                bind.length = &lengths[i];
                break;
            }
        }
        if (mysql_stmt_param_count(statement) != values.size()) {
            setError("参数个数不符", false);
            return nullptr;
        }
        if ((!binds.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0) ||
            mysql_stmt_execute(statement) != 0) {
            fail(statement);
            return nullptr;
        }
        return statement;
    }

    std::optional<std::vector<DatabaseRow>> fetchAll(MYSQL_STMT* statement, MYSQL_RES* metadata)
    {
        const unsigned count = mysql_num_fields(metadata);
        const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
        std::vector<MYSQL_BIND> binds(count);
        std::vector<long long> integers(count);
        std::vector<unsigned long> lengths(count);
        std::vector<my_bool> nulls(count);
        for (unsigned i = 0; i < count; ++i) {
            MYSQL_BIND& bind = binds[i];
            std::memset(&bind, 0, sizeof bind);
            if (kindOf(fields[i]) == DatabaseValue::Kind::Integer) {
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &integers[i];
                bind.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
            } else {
                // No buffer: the fetch only reports each length, and the value is taken
                // afterwards with a buffer of that size.
                bind.buffer_type = MYSQL_TYPE_STRING;
            }
            bind.length = &lengths[i];
            bind.is_null = &nulls[i];
        }
        if (mysql_stmt_bind_result(statement, binds.data()) != 0 || mysql_stmt_store_result(statement) != 0) {
            fail(statement);
            return std::nullopt;
        }
        std::vector<DatabaseRow> rows;
        for (;;) {
            const int code = mysql_stmt_fetch(statement);
            if (code == MYSQL_NO_DATA) {
                break;
            }
            if (code != 0 && code != MYSQL_DATA_TRUNCATED) {
                fail(statement);
                return std::nullopt;
            }
            DatabaseRow row(count);
            for (unsigned i = 0; i < count; ++i) {
                if (nulls[i]) {
                    continue;
                }
                row[i].kind = kindOf(fields[i]);
                if (row[i].kind == DatabaseValue::Kind::Integer) {
                    row[i].text = binds[i].is_unsigned ? std::to_string(static_cast<unsigned long long>(integers[i]))
                                                       : std::to_string(integers[i]);
                } else if (!column(statement, i, lengths[i], row[i].text)) {
                    return std::nullopt;
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    bool column(MYSQL_STMT* statement, unsigned i, unsigned long length, std::string& text)
    {
        if (length == 0) {
            return true;
        }
        // One byte more for the terminator the connector writes after a string.
        text.assign(length + 1, '\0');
        unsigned long written = 0;
        MYSQL_BIND bind;
        std::memset(&bind, 0, sizeof bind);
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = text.data();
        bind.buffer_length = length + 1;
        bind.length = &written;
        if (mysql_stmt_fetch_column(statement, &bind, i, 0) != 0) {
            fail(statement);
            return false;
        }
        text.resize(std::min(written, length));
        return true;
    }

    bool plain(const char* sql)
    {
        clearError();
        if (lost()) {
            setError("与数据库的连接已断开", true);
            return false;
        }
        if (mysql_query(m_mysql, sql) != 0) {
            fail();
            return false;
        }
        return true;
    }

    void fail() { setError(mysql_error(m_mysql), connectionGone(mysql_errno(m_mysql))); }
    void fail(MYSQL_STMT* statement)
    {
        setError(mysql_stmt_error(statement), connectionGone(mysql_stmt_errno(statement)));
    }

    MYSQL* m_mysql;
    std::map<std::string, MYSQL_STMT*> m_statements;
};

} // namespace

DatabaseOpening OpenMariaDbDatabase(const DatabaseSettings& settings)
{
    // The library's own set-up is not safe to run from two threads at once; mysql_init would
    // otherwise do it on first use.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mysql_library_init(0, nullptr, nullptr); });

    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) {
        return {nullptr, "无法连接数据库：内存不足"};
    }
    const unsigned connectTimeout = kConnectTimeoutS;
    const unsigned readWriteTimeout = kReadWriteTimeoutS;
    // A silent reconnect would drop the open transaction and carry on as if nothing happened.
    const my_bool reconnect = 0;
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    const bool viaSocket = !settings.socket.empty();
    const unsigned port = viaSocket ? 0 : static_cast<unsigned>(settings.port);
    if (mysql_real_connect(mysql, viaSocket ? "localhost" : settings.host.c_str(), settings.user.c_str(),
                           settings.password.c_str(), settings.database.empty() ? nullptr : settings.database.c_str(),
                           port, viaSocket ? settings.socket.c_str() : nullptr, CLIENT_FOUND_ROWS) == nullptr) {
        std::string why = mysql_error(mysql);
        mysql_close(mysql);
        return {nullptr, "无法连接数据库：" + why};
    }
    return {std::make_unique<MariaDbConnection>(mysql), {}};
}

} // namespace zendra
