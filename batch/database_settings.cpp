/*
 * Turns the database page's settings and the key of the last row done into profile text and back.
 * Settings go to the path the caller gives; a resume point goes to the file DatabaseSettingsFile
 * names for the run. Both may be the same file, so both writers take fileMutex(). A point is found
 * by the hash of its place and accepted only if the place stored beside it matches. ResumeNotes
 * moves the writing to a worker thread: note() leaves the newest key in m_pending, work() passes
 * it to WriteResumeValue, and finish() waits until neither a key nor a write is left.
 */
#include "batch/database_resume.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/ascii.h"
#include "text/encoding.h"
#include "text/numbers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace zendra {

namespace fs = std::filesystem;

namespace {

// Keys of the database page's settings file, each in a section of its own name as in every
// settings file of the program.
namespace keys {
constexpr std::string_view kKind = "数据库类型";
constexpr std::string_view kHost = "主机";
constexpr std::string_view kPort = "端口";
constexpr std::string_view kSocket = "套接字";
constexpr std::string_view kUser = "用户名";
constexpr std::string_view kPassword = "密码";
constexpr std::string_view kDatabase = "数据库名";
constexpr std::string_view kFile = "数据库文件";
constexpr std::string_view kTable = "表名";
constexpr std::string_view kKeyColumn = "键列";
constexpr std::string_view kTitleColumn = "标题列";
constexpr std::string_view kContentColumn = "内容列";
constexpr std::string_view kTarget = "结果写入";
constexpr std::string_view kResultTitleColumn = "结果标题列";
constexpr std::string_view kResultContentColumn = "结果内容列";
constexpr std::string_view kLinks = "插入超链接";
constexpr std::string_view kReplace = "内容替换";
constexpr std::string_view kImages = "插入图片";
} // namespace keys

// The resume point of one database and table: a section "断点 <hash of where>" holding where it
// belongs in readable form, the key, and how to read the key back.
namespace resume {
constexpr std::string_view kSectionPrefix = "断点 ";
constexpr std::string_view kWhere = "位置";
constexpr std::string_view kKey = "键";
// Without the kind a key could not be read back: the text 4A and the one-byte blob 0x4A are both
// stored as 4A.
constexpr std::string_view kKind = "键类型";
constexpr std::string_view kInteger = "整数";
constexpr std::string_view kReal = "实数";
constexpr std::string_view kText = "文本";
constexpr std::string_view kHexText = "十六进制文本";
constexpr std::string_view kBlob = "二进制";
} // namespace resume

constexpr std::string_view kSameColumns = "原列";
constexpr std::string_view kOtherColumns = "其他列";

struct KindName {
    DatabaseKind kind;
    std::string_view name;
};
// These names are written to the settings file and into the place of a MySQL resume point. After a
// change to one, LoadDatabaseSettings refuses files saved with the old name, and a MySQL point is
// no longer found because its hash differs.
constexpr std::array<KindName, 4> kKindNames = {{
    {DatabaseKind::Access, "Access"},
    {DatabaseKind::SqlServer, "SQL Server"},
    {DatabaseKind::MySql, "MySQL"},
    {DatabaseKind::Sqlite, "SQLite"},
}};

std::string_view kindName(DatabaseKind kind)
{
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return {};
}

// Saving the page and remembering a row both rewrite the same file; one at a time, so that
// neither undoes the other.
std::mutex& fileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A profile value loses its outer blanks and one pair of enclosing quotes when read; a value
// that has either is written inside quotes, so that a password comes back exactly.
std::string profileText(std::string_view value)
{
    const bool blankEnds = !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                                              kBlanks.find(value.back()) != std::string_view::npos);
    // Reading strips one pair, so a value with its own quotes gets a second pair and comes back
    // with the first. A lone quote character is no pair and stays as it is.
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return blankEnds || quoted ? "\"" + std::string(value) + "\"" : std::string(value);
}

// What a profile value can hold and give back unchanged: text of the program without control
// characters (a line break would split the line).
bool fitsProfile(std::string_view text)
{
    if (!IsValidUtf8(text)) {
        return false;
    }
    for (const char c : text) {
        // The cast matters where char is signed: without it the bytes of Chinese text, all 0x80 or
        // above, would be negative and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

std::string hexOf(std::string_view bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0F]);
    }
    return hex;
}

// Reverses hexOf and also takes small letters: "4a" gives 4 * 16 + 10 = 74, the byte of 'J'. An
// odd length or a character that is no digit refuses the whole text, while an empty text gives
// empty bytes.
std::optional<std::string> bytesOfHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        const std::size_t at = kHexDigits.find(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// Where a resume point belongs: the server or file, the database and the table.
std::string resumeWhere(const DatabaseSettings& settings)
{
    if (settings.kind == DatabaseKind::Sqlite) {
        std::error_code error;
        // One file reached by different relative paths or links should give one place, so the path
        // is made absolute and resolved. When resolving reports an error, the path as set is used.
        const fs::path file = fs::weakly_canonical(fs::absolute(settings.file, error), error);
        return "SQLite|" + PathToUtf8(error ? settings.file : file) + "|" + settings.table;
    }
    // A socket, when set, stands in for host and port. MySQL on db1, port 3306, database site,
    // table posts gives "MySQL|db1:3306|site|posts"; the user is not part of it, so another login
    // finds the same point.
    const std::string server =
        settings.socket.empty() ? settings.host + ":" + std::to_string(settings.port) : settings.socket;
    return std::string(kindName(settings.kind)) + "|" + server + "|" + settings.database + "|" + settings.table;
}

// Section names are matched ignoring letter case and end at the first "]"; table names may be
// told apart by case and hold anything, so the section is named by a hash (FNV-1a, 64 bits) and
// the readable place is checked inside it.
std::string resumeSection(std::string_view where)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : where) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) {
        // The highest byte comes first, with shifts of 56, 48 and so on down to 0, so the 16
        // digits read as the number itself whatever the byte order of the machine.
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(hash >> (56 - 8 * i));
    }
    return std::string(resume::kSectionPrefix) + hexOf(bytes);
}

// A text as a profile value and back: as it is when it fits, otherwise its bytes in hexadecimal.
std::pair<std::string, bool> encodeText(std::string_view text)
{
    return fitsProfile(text) ? std::pair{profileText(text), false} : std::pair{hexOf(text), true};
}

std::optional<std::string> readProfile(const fs::path& file)
{
    return ReadTextFile(file);
}

} // namespace

bool DatabaseKindSupported(DatabaseKind kind)
{
    return kind == DatabaseKind::MySql || kind == DatabaseKind::Sqlite;
}

std::string DatabaseKindRefusal(DatabaseKind kind)
{
    if (DatabaseKindSupported(kind)) {
        return {};
    }
    return "本系统不支持 " + std::string(kindName(kind)) + " 数据库，请选择 MySQL 或 SQLite";
}

fs::path DatabaseSettingsFile(const RunDirectory& run)
{
    return run.root() / PathFromUtf8(run_files::kDatabaseBatch);
}

bool SaveDatabaseSettings(const fs::path& file, const DatabaseSettings& settings)
{
    const auto flag = [](bool on) { return std::string(on ? kFlagOn : kFlagOff); };
    const std::vector<std::pair<std::string_view, std::string>> values = {
        {keys::kKind, std::string(kindName(settings.kind))},
        {keys::kHost, profileText(settings.host)},
        {keys::kPort, std::to_string(settings.port)},
        {keys::kSocket, profileText(settings.socket)},
        {keys::kUser, profileText(settings.user)},
        {keys::kPassword, profileText(settings.password)},
        {keys::kDatabase, profileText(settings.database)},
        {keys::kFile, profileText(PathToUtf8(settings.file))},
        {keys::kTable, profileText(settings.table)},
        {keys::kKeyColumn, profileText(settings.keyColumn)},
        {keys::kTitleColumn, profileText(settings.titleColumn)},
        {keys::kContentColumn, profileText(settings.contentColumn)},
        {keys::kTarget, std::string(settings.target == DatabaseTarget::SameColumns ? kSameColumns : kOtherColumns)},
        {keys::kResultTitleColumn, profileText(settings.resultTitleColumn)},
        {keys::kResultContentColumn, profileText(settings.resultContentColumn)},
        {keys::kLinks, flag(settings.links)},
        {keys::kReplace, flag(settings.replace)},
        {keys::kImages, flag(settings.images)},
    };
    const std::lock_guard lock(fileMutex());
    // The password is in it: readable by its owner only, also when it replaces a file that was not.
    return WriteProfileValues(file, values, FileAccess::Private);
}

std::optional<DatabaseSettings> LoadDatabaseSettings(const fs::path& file)
{
    const std::optional<std::string> text = readProfile(file);
    if (!text) {
        return std::nullopt;
    }
    const auto value = [&](std::string_view key) { return ProfileGet(*text, key, key); };
    // The database kind tells the page's file from any other settings file a user may pick (the
    // service's file has a 主机 too).
    const auto kind = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const KindName& entry) {
        return EqualsIgnoringAsciiCase(value(keys::kKind), entry.name);
    });
    if (kind == kKindNames.end()) {
        return std::nullopt;
    }
    DatabaseSettings settings;
    settings.kind = kind->kind;
    // An empty host keeps the default that DatabaseSettings starts with; the port below does the
    // same when ParseNumber gives no number.
    if (const std::string host = value(keys::kHost); !host.empty()) {
        settings.host = host;
    }
    settings.port = static_cast<int>(ParseNumber(value(keys::kPort), 1, 65535).value_or(settings.port));
    settings.socket = value(keys::kSocket);
    settings.user = value(keys::kUser);
    settings.password = value(keys::kPassword);
    settings.database = value(keys::kDatabase);
    settings.file = PathFromUtf8(value(keys::kFile));
    settings.table = value(keys::kTable);
    settings.keyColumn = value(keys::kKeyColumn);
    settings.titleColumn = value(keys::kTitleColumn);
    settings.contentColumn = value(keys::kContentColumn);
    // Only 其他列 selects the other columns; any other text falls back to SameColumns.
    settings.target =
        value(keys::kTarget) == kOtherColumns ? DatabaseTarget::OtherColumns : DatabaseTarget::SameColumns;
    settings.resultTitleColumn = value(keys::kResultTitleColumn);
    settings.resultContentColumn = value(keys::kResultContentColumn);
    settings.links = value(keys::kLinks) == kFlagOn;
    settings.replace = value(keys::kReplace) == kFlagOn;
    settings.images = value(keys::kImages) == kFlagOn;
    return settings;
}

std::optional<DatabaseValue> ReadResumeValue(const RunDirectory& run, const DatabaseSettings& settings)
{
    const std::string where = resumeWhere(settings);
    const std::string section = resumeSection(where);
    std::optional<std::string> text;
    {
        const std::lock_guard lock(fileMutex());
        text = readProfile(DatabaseSettingsFile(run));
    }
    if (!text) {
        return std::nullopt;
    }
    const std::string storedWhere = ProfileGet(*text, section, resume::kWhere);
    // A place stored in hexadecimal equals encodeText(where).first; one stored in quotes comes
    // back without them and equals where itself. If neither matches, the section belongs to
    // another place with the same hash, or holds nothing, and there is no point to give.
    if (storedWhere != encodeText(where).first && storedWhere != where) {
        return std::nullopt;
    }
    const std::string key = ProfileGet(*text, section, resume::kKey);
    const std::string kind = ProfileGet(*text, section, resume::kKind);
    if (kind == resume::kInteger && !key.empty()) {
        return DatabaseValue{DatabaseValue::Kind::Integer, key};
    }
    if (kind == resume::kReal && !key.empty()) {
        return DatabaseValue{DatabaseValue::Kind::Real, key};
    }
    // An empty text can be a real key, so unlike the numbers above it is accepted.
    if (kind == resume::kText) {
        return DatabaseValue{DatabaseValue::Kind::Text, key};
    }
    if (kind == resume::kHexText || kind == resume::kBlob) {
        if (std::optional<std::string> bytes = bytesOfHex(key)) {
            return DatabaseValue{kind == resume::kBlob ? DatabaseValue::Kind::Blob : DatabaseValue::Kind::Text,
                                 std::move(*bytes)};
        }
    }
    return std::nullopt;
}

bool WriteResumeValue(const RunDirectory& run, const DatabaseSettings& settings, const DatabaseValue* key)
{
    const std::string where = resumeWhere(settings);
    const std::string section = resumeSection(where);
    std::string value;
    // Value and kind both stay empty for nullptr and for a Null key; ReadResumeValue knows no
    // empty kind, so it then reports no point.
    std::string_view kind;
    if (key != nullptr) {
        switch (key->kind) {
        case DatabaseValue::Kind::Integer:
            value = key->text;
            kind = resume::kInteger;
            break;
        case DatabaseValue::Kind::Real:
            value = key->text;
            kind = resume::kReal;
            break;
        case DatabaseValue::Kind::Text: {
            const auto [encoded, hex] = encodeText(key->text);
            value = encoded;
            kind = hex ? resume::kHexText : resume::kText;
            break;
        }
        case DatabaseValue::Kind::Blob:
            value = hexOf(key->text);
            kind = resume::kBlob;
            break;
        case DatabaseValue::Kind::Null:
            break;
        }
    }
    const fs::path file = DatabaseSettingsFile(run);
    // Held from the read to the write: settings saved in between would otherwise be overwritten
    // with the older text.
    const std::lock_guard lock(fileMutex());
    std::string text = readProfile(file).value_or(std::string());
    if (key == nullptr && ProfileGet(text, section, resume::kKey).empty()) {
        return true; // nothing remembered: leave the file alone
    }
    text = ProfileSet(text, section, resume::kWhere, encodeText(where).first);
    text = ProfileSet(text, section, resume::kKey, value);
    text = ProfileSet(text, section, resume::kKind, kind);
    return WriteTextFile(file, text, FileAccess::Private);
}

// Keeps references to run and settings, and the worker reads both without m_mutex: they must
// outlive this object and stay unchanged while it writes.
ResumeNotes::ResumeNotes(const RunDirectory& run, const DatabaseSettings& settings)
    : m_run(run), m_settings(settings), m_thread([this](std::stop_token stop) { work(stop); })
{
}

ResumeNotes::~ResumeNotes()
{
    // Gets a pending key written first. Then m_thread, declared last, is destroyed first: it
    // requests the stop and joins while the mutex and both conditions still exist. The result is
    // dropped here, so a caller who wants to know of a failure calls finish() before.
    finish();
}

void ResumeNotes::note(const DatabaseValue& key)
{
    {
        const std::lock_guard lock(m_mutex);
        // Replaces a key not yet taken: with row 7 being written, notes for 8 and 9 lead to one
        // more write, for 9. Rows must therefore be noted in the order they were done.
        m_pending = key;
    }
    m_wake.notify_one();
}

bool ResumeNotes::finish()
{
    std::unique_lock lock(m_mutex);
    // An empty m_pending alone is not enough, because work() empties it before the write begins.
    m_idle.wait(lock, [this] { return !m_pending && !m_writing; });
    return !m_failed;
}

void ResumeNotes::work(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // With a stop requested this still returns true while a key is pending, so the loop ends only
    // when nothing is left to write.
    while (m_wake.wait(lock, stop, [this] { return m_pending.has_value(); })) {
        const DatabaseValue key = std::move(*m_pending);
        m_pending.reset();
        // Set under the same lock that empties m_pending, so finish() cannot see a moment with
        // neither.
        m_writing = true;
        // The slow write runs without m_mutex; if it were held, note() would wait for the disk,
        // which the thread is there to prevent.
        lock.unlock();
        const bool written = WriteResumeValue(m_run, m_settings, &key);
        lock.lock();
        m_writing = false;
        // One failure sticks: finish() returns false from then on, whatever later writes do.
        m_failed = m_failed || !written;
        m_idle.notify_all();
    }
}

// For showing only, not for reading back: the blob of the one byte 0x41 and the text "0x41" look
// the same.
std::string DatabaseKeyText(const DatabaseValue& key)
{
    switch (key.kind) {
    case DatabaseValue::Kind::Null:
        return "NULL";
    case DatabaseValue::Kind::Blob:
        return "0x" + hexOf(key.text);
    default:
        return key.text;
    }
}

std::optional<std::string> DatabaseResumeKey(const RunDirectory& run, const DatabaseSettings& settings)
{
    const std::optional<DatabaseValue> key = ReadResumeValue(run, settings);
    return key ? std::optional<std::string>(DatabaseKeyText(*key)) : std::nullopt;
}

void ForgetDatabaseResumeKey(const RunDirectory& run, const DatabaseSettings& settings)
{
    // With nullptr the key and its kind are emptied; the section and its 位置 stay in the file.
    WriteResumeValue(run, settings, nullptr);
}

} // namespace zendra
