/*
 * Loads a sunpinyin model with its lexicon and scores runs of word ids. load checks both files'
 * headers against their sizes before sunpinyin reads them, then turns the lexicon into a table
 * from WordKey to id. ids maps UTF-8 words through that table; cost and costs feed such ids to the
 * model, first the history to reach a state, then the words whose costs are summed.
 */
#include "service/language_model.h"

#include "service/key_table.h"
#include "text/encoding.h"

#include <pytrie.h>
#include <slm.h>

#include <cstdint>
#include <fstream>

namespace zendra {

namespace {

// Three blocks below U+10000. A word holding an ideograph from the planes above gets no ids.
bool isChinese(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

// The characters of UTF-8 text, or false when it holds anything but Chinese characters.
bool chineseCharacters(std::string_view text, std::vector<std::string_view>& characters)
{
    // The views point into text and live only as long as it does. After a false return the
    // characters before the failing one may remain here.
    characters.clear();
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            c = lead & 0x1F;
        }
        if (at + length > text.size()) {
            return false;
        }
        // Each further byte adds six bits: E4 B8 AD goes from 4 to 0x138 to 0x4E2D.
        for (std::size_t i = 1; i < length; ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        if (!isChinese(c)) {
            return false;
        }
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return !characters.empty();
}

// sunpinyin reads its files without checking them, so a cut-short or foreign file would be read
// past its end. A model is its header (levels N, a flag, N + 1 level sizes), the probability and
// back-off tables (2^16 and 2^14 floats) and its levels, 12 bytes a node and 8 a leaf: its size
// must be exactly that.
bool modelFileFits(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::uint32_t header[2] = {0, 0};
    // The level count sizes the next read, so it is held to 1 to 8 before anything is allocated
    // from it.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] == 0 || header[0] > 8) {
        return false;
    }
    std::vector<std::uint32_t> levels(header[0] + 1);
    if (!in.read(reinterpret_cast<char*>(levels.data()), static_cast<std::streamsize>(levels.size() * 4))) {
        return false;
    }
    // With N = 3 the fixed part is 24 bytes of header and sizes plus 327,680 of tables; the
    // levels' entries come on top, the last level's at 8 bytes each. The sum is 64-bit, so large
    // level sizes in a foreign file cannot wrap it.
    std::uint64_t expected = 4 * (2 + levels.size()) + 4 * ((1u << 16) + (1u << 14));
    for (std::size_t level = 0; level < levels.size(); ++level) {
        expected += std::uint64_t{levels[level]} * (level + 1 < levels.size() ? 12 : 8);
    }
    std::error_code code;
    return std::filesystem::file_size(path, code) == expected && !code;
}

// A lexicon starts with its word count and two offsets into itself.
bool lexiconFileFits(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::uint32_t header[3] = {0, 0, 0};
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    // Looser than the model's check: the count must stay under a quarter of the file's bytes, and
    // both offsets must fall inside it.
    return !code && in.read(reinterpret_cast<char*>(header), sizeof header) && header[0] > 0 && header[0] < size / 4 &&
           header[1] < size && header[2] < size;
}

} // namespace

std::uint64_t WordKey(std::string_view word)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : word) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the key.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

struct LanguageModel::Impl {
    // Neither sunpinyin class changes on a lookup; they are mutable only because their
    // lookups are not declared const.
    mutable CThreadSlm model;
    CPinyinTrie lexicon;
    KeyTable<unsigned> ids; // by WordKey
};

LanguageModel::LanguageModel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
LanguageModel::~LanguageModel() = default;

std::unique_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path& model,
                                                   const std::filesystem::path& lexicon, std::string& error)
{
    std::error_code code;
    for (const auto& path : {model, lexicon}) {
        if (!std::filesystem::is_regular_file(path, code)) {
            error = "missing data file " + path.string();
            return nullptr;
        }
    }
    if (!modelFileFits(model)) {
        error = model.string() + " is not a language model of sunpinyin's form (a damaged or cut-short copy?)";
        return nullptr;
    }
    if (!lexiconFileFits(lexicon)) {
        error = lexicon.string() + " is not a lexicon of sunpinyin's form (a damaged or cut-short copy?)";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    if (!impl->model.load(model.c_str(), true)) {
        error = "cannot load the language model " + model.string();
        return nullptr;
    }
    if (!impl->lexicon.load(lexicon.c_str())) {
        error = "cannot load the lexicon " + lexicon.string();
        return nullptr;
    }
    const unsigned count = impl->lexicon.getWordCount();
    // Room for every id at once, so no insert below regrows the table: 100,000 words get 262,144
    // slots.
    impl->ids.reserve(count);
    for (unsigned id = 1; id < count; ++id) {
        const TWCHAR* word = impl->lexicon[id];
        if (word == nullptr || *word == 0) {
            continue;
        }
        std::string text;
        for (const TWCHAR* c = word; *c != 0; ++c) {
            AppendUtf8(text, static_cast<char32_t>(*c));
        }
        // The key covers the same UTF-8 bytes that ids looks up. Where two ids spell one word, the
        // lower one stays.
        impl->ids.insert(WordKey(text), id);
    }
    if (impl->ids.empty()) {
        error = "the lexicon " + lexicon.string() + " holds no words";
        return nullptr;
    }
    return std::unique_ptr<LanguageModel>(new LanguageModel(std::move(impl)));
}

std::vector<unsigned> LanguageModel::ids(std::string_view word) const
{
    // Kept per thread to reuse its memory. Its views point into the last word given, so they must
    // not be used after the call.
    thread_local std::vector<std::string_view> characters;
    std::vector<unsigned> out;
    if (!chineseCharacters(word, characters)) {
        return out;
    }
    if (const unsigned* found = m_impl->ids.find(WordKey(word))) {
        out.push_back(*found);
        return out;
    }
    out.reserve(characters.size());
    for (const std::string_view character : characters) {
        const unsigned* single = m_impl->ids.find(WordKey(character));
        // A character the table lacks still gets an id, so an unknown word of three characters
        // gives three ids.
        out.push_back(single == nullptr ? SIM_ID_UNKNOWN_CN : *single);
    }
    return out;
}

namespace {

// Plays the last two ids through the model from a fresh state and drops their costs, since a
// trigram looks back no further. Of five ids only the fourth and fifth are read; an empty history
// leaves the fresh state.
CThreadSlm::TState stateAfter(CThreadSlm& model, const std::vector<unsigned>& history)
{
    CThreadSlm::TState state;
    CThreadSlm::TState next;
    const std::size_t from = history.size() > 2 ? history.size() - 2 : 0;
    for (std::size_t i = from; i < history.size(); ++i) {
        model.transferNegLog(state, history[i], next);
        state = model.historify(next);
    }
    return state;
}

// state is a copy, so costs can start every continuation from the same one. An empty list of words
// costs 0.
double costFrom(CThreadSlm& model, CThreadSlm::TState state, const std::vector<unsigned>& words)
{
    CThreadSlm::TState next;
    double total = 0;
    for (const unsigned id : words) {
        total += model.transferNegLog(state, id, next);
        state = model.historify(next);
    }
    return total;
}

} // namespace

double LanguageModel::cost(const std::vector<unsigned>& history, const std::vector<unsigned>& words) const
{
    return costFrom(m_impl->model, stateAfter(m_impl->model, history), words);
}

void LanguageModel::costs(const std::vector<unsigned>& history, const std::vector<std::vector<unsigned>>& continuations,
                          std::vector<double>& out) const
{
    const CThreadSlm::TState state = stateAfter(m_impl->model, history);
    out.clear();
    for (const std::vector<unsigned>& words : continuations) {
        out.push_back(costFrom(m_impl->model, state, words));
    }
}

} // namespace zendra
