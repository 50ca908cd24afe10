#pragma once

#include "service/engine.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// A language model behind an OpenAI-compatible chat-completions endpoint, asked to paraphrase an
// article paragraph by paragraph. Each answer is checked; a paragraph whose answer fails a check,
// or whose call fails, keeps the built-in engine's rewrite.
struct LlmSettings {
    std::string endpoint; // the whole address, e.g. https://host/v1/chat/completions
    std::string model;
    std::string key; // sent as a bearer token; never logged
    int timeoutMs = 30000;
    int concurrency = 4; // calls to the endpoint at the same time, over all requests
    // A paragraph longer than this (in characters) goes to the built-in engine: the model's
    // answer would be cut by its token limit.
    std::size_t paragraphBudget = 1200;
};

struct LlmAnswer {
    std::optional<std::string> text; // nothing when the call failed
    std::string failure;             // why, for the log (never the text or the key)
    long promptTokens = 0;
    long completionTokens = 0;
};

// Why an answer may not stand for its paragraph, or nothing when it may: it must be one paragraph,
// 0.8 to 1.3 times the paragraph's length, hold every protected term at least as often, and
// carry no notes or markers of the model's or ours that the paragraph did not have.
std::optional<std::string> LlmAnswerRefusal(std::string_view paragraph, std::string_view answer,
                                            const std::vector<std::string>& protectedTerms);

class LlmBackend {
public:
    explicit LlmBackend(LlmSettings settings);

    // One paraphrase, waiting for a free slot first.
    LlmAnswer paraphrase(std::string_view paragraph, const StopCheck& stop) const;

    // What one request came to, for its log line.
    struct Report {
        int paragraphs = 0; // sent to the model
        int accepted = 0;   // whose answer stands
        long promptTokens = 0;
        long completionTokens = 0;
        std::vector<std::string> failures; // one per paragraph that fell back
    };

    // The reply to a request as the engine gives it (title, body, link words), with every
    // paragraph of the body the model paraphrased acceptably in place of the engine's. The title
    // stays the engine's: its rules keep what the article is found by. Nothing when stop() said so.
    std::optional<std::string> rewrite(const RewriteEngine& engine, std::string_view request, std::uint64_t seed,
                                       const StopCheck& stop, Strength strength, Report& report) const;

private:
    LlmSettings m_settings;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_free;
    mutable int m_busy = 0;
};

} // namespace zendra
