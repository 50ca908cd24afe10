/*
 * Looks up and edits profile text held wholly in memory; the functions that take a path wrap this
 * in one read and, for a change, one write. Reading and writing classify lines with the same
 * helper and stop at the same places, so the line a change replaces is the line a later lookup
 * finds. A file that yields no text counts as empty, so a lookup gives "" and a change starts a
 * new text. Callers with several keys for one file should pass them together, so that it is read
 * and written once.
 */
#include "store/profile.h"

#include "store/file_kinds.h"
#include "text/ascii.h"
#include "text/text_helpers.h"

#include <optional>

namespace zendra {

namespace fs = std::filesystem;

namespace {

// One line of a profile file, seen the way Windows sees it.
struct ProfileLine {
    // Blank is the default, so an empty ProfileLine stands for a blank line.
    enum class Kind { Blank, Comment, Section, Entry } kind = Kind::Blank;
    // Both views point into the text being parsed and are valid only as long as it is.
    std::string_view name; // section name, or key
    std::string_view value;
};

// Sorts one raw line into its kind and cuts out name and value without copying. For example, ` Key
// = "a b" ` gives the name `Key` and the value `a b`.
ProfileLine classify(std::string_view raw)
{
    const std::string_view line = Trim(raw);
    if (line.empty()) {
        return {};
    }
    if (line.front() == ';') {
        return {ProfileLine::Kind::Comment, {}, {}};
    }
    if (line.front() == '[') {
        // Text after the closing bracket is ignored. Without a closing bracket the rest of the
        // line is the name, so `[abc` and `[abc] x` both name `abc`.
        const std::size_t close = line.find(']');
        const std::string_view name = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
        return {ProfileLine::Kind::Section, Trim(name), {}};
    }
    // The first "=" splits the line, so `url=a?b=c` keeps `a?b=c` as its value.
    const std::size_t equals = line.find('=');
    // A line without "=" is still a key, with an empty value. ProfileSet then replaces that line
    // instead of adding a second one for the same key.
    if (equals == std::string_view::npos) {
        return {ProfileLine::Kind::Entry, line, {}};
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // The length test keeps a lone quote from serving as both ends of a pair. Only one pair is
    // removed, and blanks inside it stay because the value is not trimmed again.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return {ProfileLine::Kind::Entry, Trim(line.substr(0, equals)), value};
}

// CR LF counts as one break and gives one space; a lone CR or LF gives one each. So "a\r\nb\nc"
// becomes "a b c".
std::string singleLine(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') {
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
                ++i;
            }
            out.push_back(' ');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

} // namespace

std::string ProfileGet(std::string_view fileText, std::string_view section, std::string_view key)
{
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string_view raw : SplitLines(fileText)) {
        const ProfileLine line = classify(raw);
        if (line.kind == ProfileLine::Kind::Section) {
            if (sectionSeen) {
                break; // only the first section of that name counts
            }
            inSection = EqualsIgnoringAsciiCase(line.name, section);
            sectionSeen = inSection;
        } else if (inSection && line.kind == ProfileLine::Kind::Entry && EqualsIgnoringAsciiCase(line.name, key)) {
            return std::string(line.value);
        }
    }
    return {};
}

// Works in two passes: the first finds the section, the key and the place for a new key, the
// second copies the lines with the entry put in. When keyLine is set the old line is replaced,
// otherwise the entry goes after insertAfter or into a new section at the end.
std::string ProfileSet(std::string_view fileText, std::string_view section, std::string_view key,
                       std::string_view value)
{
    const std::string entry = std::string(key) + "=" + singleLine(value);
    const std::vector<std::string_view> lines = SplitLines(fileText);

    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> keyLine;
    // Keeps a new key above the blank lines that part two sections. With the lines `[a]`, `x=1`,
    // an empty one and `[b]`, insertAfter ends at 1, so a new `y=2` lands right under `x=1`.
    std::size_t insertAfter = 0; // last non-blank line of the section
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ProfileLine line = classify(lines[i]);
        if (line.kind == ProfileLine::Kind::Section) {
            if (sectionLine) {
                // The next header of whatever name ends the section, so a later section of the
                // same name is left alone, as in ProfileGet.
                break;
            }
            if (EqualsIgnoringAsciiCase(line.name, section)) {
                sectionLine = i;
                insertAfter = i;
            }
        } else if (sectionLine) {
            if (line.kind != ProfileLine::Kind::Blank) {
                insertAfter = i;
            }
            if (line.kind == ProfileLine::Kind::Entry && EqualsIgnoringAsciiCase(line.name, key)) {
                keyLine = i;
                break;
            }
        }
    }

    std::string out;
    out.reserve(fileText.size() + entry.size() + section.size() + 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (keyLine && i == *keyLine) {
            out.append(entry).append("\r\n");
            continue;
        }
        // Each copied line is ended with CR LF, including a last line that had no line break.
        out.append(lines[i]).append("\r\n");
        if (sectionLine && !keyLine && i == insertAfter) {
            out.append(entry).append("\r\n");
        }
    }
    if (!sectionLine) {
        out.append("[").append(section).append("]\r\n").append(entry).append("\r\n");
    }
    return out;
}

std::string ReadProfileString(const fs::path& path, std::string_view section, std::string_view key)
{
    const std::optional<std::string> text = ReadTextFile(path);
    return text ? ProfileGet(*text, section, key) : std::string();
}

bool WriteProfileString(const fs::path& path, std::string_view section, std::string_view key, std::string_view value)
{
    const std::string text = ReadTextFile(path).value_or(std::string());
    return WriteTextFile(path, ProfileSet(text, section, key, value));
}

std::string ReadProfileValue(const fs::path& path, std::string_view key)
{
    return ReadProfileString(path, key, key);
}

bool WriteProfileValue(const fs::path& path, std::string_view key, std::string_view value)
{
    return WriteProfileString(path, key, key, value);
}

// Each edit works on the text the previous one returned, so when a key occurs twice in values the
// later value stays.
bool WriteProfileValues(const fs::path& path, const std::vector<std::pair<std::string_view, std::string>>& values,
                        FileAccess access)
{
    std::string text = ReadTextFile(path).value_or(std::string());
    for (const auto& [key, value] : values) {
        text = ProfileSet(text, key, key, value);
    }
    return WriteTextFile(path, text, access);
}

// Only CR LF pairs are encoded. A lone LF passes through and ProfileSet would turn it into a
// space, so the text should have CR LF line ends.
std::string EncodeProfileLines(std::string_view text)
{
    return ReplaceAll(text, "\r\n", "||");
}

std::string DecodeProfileLines(std::string_view text)
{
    return ReplaceAll(text, "||", "\r\n");
}

} // namespace zendra
