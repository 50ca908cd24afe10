#include "service/engine_data.h"

#include "store/program_files.h"
#include "text/ascii.h"

#include <cppjieba/Jieba.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace zendra {

namespace {

namespace fs = std::filesystem;

// cppjieba ends the process (abort) on a dictionary file it cannot open or parse. An installation
// can lose a file or hold a cut-short copy, so every file is checked before cppjieba sees it and a
// bad one becomes a message naming it. The checks read the two files cppjieba parses strictly;
// the dictionary is read once anyway, for the frequencies of the synonym words.

bool readableFile(const fs::path& path, std::string& error)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code)) {
        error = "missing data file " + path.string();
        return false;
    }
    if (!std::ifstream(path, std::ios::binary)) {
        error = "cannot read data file " + path.string();
        return false;
    }
    return true;
}

bool notEmpty(const fs::path& path, std::string& error)
{
    std::error_code code;
    if (fs::file_size(path, code) == 0 || code) {
        error = "empty data file " + path.string();
        return false;
    }
    return true;
}

std::optional<std::string> readDataFile(const fs::path& path, std::string& error)
{
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    std::ifstream in(path, std::ios::binary);
    std::string bytes(code ? 0 : size, '\0');
    if (code || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        error = "cannot read data file " + path.string();
        return std::nullopt;
    }
    return bytes;
}

// How many pieces limonp::Split cuts a line into: none for an empty line, and no empty piece after
// a separator that ends the line.
std::size_t limonpPieceCount(std::string_view line, char separator)
{
    if (line.empty()) {
        return 0;
    }
    std::size_t count = 1;
    for (std::size_t at = line.find(separator); at != std::string_view::npos && at + 1 < line.size();
         at = line.find(separator, at + 1)) {
        ++count;
    }
    return count;
}

// jieba.dict.utf8: lines "word frequency tag", at least one, each cut at single spaces into exactly
// three pieces the way cppjieba cuts it (an empty line is one too few). Fills words with the
// frequency and tag of the wanted words.
bool readDictionary(const fs::path& path, std::string_view bytes, const std::unordered_set<std::string>& wanted,
                    std::unordered_map<std::string, WordInfo>& words, std::string& error)
{
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (limonpPieceCount(line, ' ') != 3) {
            error = path.string() + ": line " + std::to_string(lineNumber) +
                    " is not \"word frequency tag\" (a damaged or cut-short copy?)";
            return false;
        }
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        std::string word(line.substr(0, first));
        if (wanted.count(word) == 0) {
            continue;
        }
        WordInfo& info = words[std::move(word)];
        info.frequency = 0;
        std::from_chars(line.data() + first + 1, line.data() + second, info.frequency);
        info.tag = std::string(Trim(line.substr(second + 1), " \r"));
    }
    if (lineNumber == 0) {
        error = "empty data file " + path.string();
        return false;
    }
    return true;
}

// hmm_model.utf8 as cppjieba reads it: blank lines and lines starting with '#' skipped, then a line
// of four start probabilities, four lines of four transition probabilities and four emission lines
// of comma-separated "character:probability" items.
bool checkHmmModel(const fs::path& path, std::string_view bytes, std::string& error)
{
    std::istringstream in{std::string(bytes)};
    std::string line;
    std::size_t lineNumber = 0;
    auto nextLine = [&] {
        while (std::getline(in, line)) {
            ++lineNumber;
            limonp::Trim(line);
            if (!line.empty() && line.front() != '#') {
                return true;
            }
        }
        return false;
    };
    auto fail = [&](const std::string& what) {
        error = path.string() + ": " + what + " (a damaged or cut-short copy?)";
        return false;
    };
    std::vector<std::string> pieces;
    std::vector<std::string> item;
    for (int row = 0; row < 5; ++row) {
        if (!nextLine()) {
            return fail("ends before its probability tables");
        }
        limonp::Split(line, pieces, " ");
        if (pieces.size() != 4) {
            return fail("line " + std::to_string(lineNumber) + " does not hold four probabilities");
        }
    }
    for (int row = 0; row < 4; ++row) {
        if (!nextLine()) {
            return fail("ends before its emission tables");
        }
        limonp::Split(line, pieces, ",");
        for (const std::string& piece : pieces) {
            limonp::Split(piece, item, ":");
            // One character: the whole of item[0] is a single UTF-8 sequence cppjieba decodes.
            if (item.size() != 2 || item[0].empty() ||
                cppjieba::DecodeUTF8ToRune(item[0].data(), item[0].size()).len != item[0].size()) {
                return fail("line " + std::to_string(lineNumber) + " is not a list of character:probability items");
            }
        }
    }
    return true;
}

} // namespace

EngineFiles DefaultEngineFiles()
{
    const fs::path& data = ProgramDataFolder();
    const fs::path sunpinyin = ZENDRA_SUNPINYIN_DATA;
    return {data / "dict",
            data / "synonyms" / "pangu.synonym.txt",
            data / "synonyms" / "synonyms.txt",
            data / "synonyms" / "terms.txt",
            sunpinyin / "lm_sc.t3g",
            sunpinyin / "pydict_sc.bin"};
}

std::unique_ptr<EngineData> LoadEngineData(const EngineFiles& files, std::string& error)
{
    const fs::path dictionary = files.dictDir / "jieba.dict.utf8";
    const fs::path hmmModel = files.dictDir / "hmm_model.utf8";
    const fs::path userDictionary = files.dictDir / "user.dict.utf8";
    const fs::path idf = files.dictDir / "idf.utf8";
    const fs::path stopWords = files.dictDir / "stop_words.utf8";
    for (const fs::path& path :
         {dictionary, hmmModel, userDictionary, idf, stopWords, files.panguSynonyms, files.ownSynonyms}) {
        if (!readableFile(path, error)) {
            return nullptr;
        }
    }
    // cppjieba takes the user dictionary as a list of files cut at '|' and ';'.
    if (userDictionary.string().find_first_of("|;") != std::string::npos) {
        error =
            "cannot load " + userDictionary.string() + ": cppjieba reads '|' and ';' in its path as list separators";
        return nullptr;
    }
    // cppjieba's keyword extractor averages the idf table (0 / 0 when empty) and asserts on both
    // files having a line in a debug build.
    if (!notEmpty(idf, error) || !notEmpty(stopWords, error)) {
        return nullptr;
    }
    const std::optional<std::string> hmmBytes = readDataFile(hmmModel, error);
    if (!hmmBytes || !checkHmmModel(hmmModel, *hmmBytes, error)) {
        return nullptr;
    }
    // Frequencies and tags are needed only for the words of the synonym files.
    const std::unordered_set<std::string> wanted = SynonymTable().words(files.ownSynonyms, files.panguSynonyms);
    auto data = std::make_unique<EngineData>();
    const std::optional<std::string> dictionaryBytes = readDataFile(dictionary, error);
    if (!dictionaryBytes || !readDictionary(dictionary, *dictionaryBytes, wanted, data->words, error)) {
        return nullptr;
    }
    // The keyword weights: idf lines "word weight", and the stop words, one per line.
    const std::optional<std::string> idfBytes = readDataFile(idf, error);
    std::optional<std::string> stopBytes = readDataFile(stopWords, error);
    if (!idfBytes || !stopBytes) {
        return nullptr;
    }
    double idfSum = 0;
    for (std::size_t start = 0; start < idfBytes->size();) {
        const std::size_t end = std::min(idfBytes->find('\n', start), idfBytes->size());
        const std::string_view line = std::string_view(*idfBytes).substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        const std::string weightText(Trim(line.substr(space + 1), " \r"));
        char* parsedEnd = nullptr;
        const double weight = std::strtod(weightText.c_str(), &parsedEnd);
        if (parsedEnd == weightText.c_str()) {
            continue;
        }
        data->idf.insert(WordKey(line.substr(0, space)), weight);
        idfSum += weight;
    }
    data->idfAverage = data->idf.empty() ? 0.0 : idfSum / static_cast<double>(data->idf.size());
    const std::string_view stopText = *stopBytes;
    for (std::size_t start = 0; start < stopText.size();) {
        const std::size_t end = std::min(stopText.find('\n', start), stopText.size());
        if (const std::string_view word = Trim(stopText.substr(start, end - start), " \r"); !word.empty()) {
            data->stopWords.insert(WordKey(word), true);
        }
        start = end + 1;
    }
    if (!files.terms.empty()) {
        if (!readableFile(files.terms, error)) {
            return nullptr;
        }
        const std::optional<std::string> termBytes = readDataFile(files.terms, error);
        if (!termBytes) {
            return nullptr;
        }
        const std::string_view bytes = *termBytes;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            const std::string_view line = bytes.substr(start, end - start);
            const std::string_view term = Trim(line.substr(0, line.find('#')), " \t\r");
            if (!term.empty()) {
                data->terms.emplace_back(term);
            }
            start = end + 1;
        }
    }
    if (!files.languageModel.empty()) {
        data->model = LanguageModel::load(files.languageModel, files.lexicon, error);
        if (!data->model) {
            return nullptr;
        }
    }
    const std::unordered_map<std::string, WordInfo>& words = data->words;
    const auto lookup = [&words](const std::string& word) -> const WordInfo* {
        const auto found = words.find(word);
        return found == words.end() ? nullptr : &found->second;
    };
    if (!data->synonyms.loadOwn(files.ownSynonyms, error) ||
        !data->synonyms.loadPangu(files.panguSynonyms, lookup, error)) {
        return nullptr;
    }
    return data;
}

} // namespace zendra
