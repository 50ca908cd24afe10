#pragma once

#include "service/engine.h"
#include "service/key_table.h"
#include "service/language_model.h"
#include "service/synonyms.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zendra {

// What the engine reads from its data files at start-up, besides the segmenter's own tables.
struct EngineData {
    std::unordered_map<std::string, WordInfo> words; // the dictionary's entries for the synonym words
    KeyTable<double> idf;                            // keyword weights, by WordKey
    double idfAverage = 0;
    KeyTable<bool> stopWords;             // by WordKey
    std::vector<std::string> terms;       // trade terms, in the file's order
    std::unique_ptr<LanguageModel> model; // none: changes weighed by frequency alone
    SynonymTable synonyms;
};

// Nothing, with error naming the file, when a file is missing, unreadable or not in the form
// cppjieba reads. Once this has read them, the files of files.dictDir are safe to give cppjieba.
std::unique_ptr<EngineData> LoadEngineData(const EngineFiles& files, std::string& error);

} // namespace zendra
