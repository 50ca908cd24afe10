#pragma once

#include "service/engine.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    // Paragraphs of one request sent to the model; the ones after keep the engine's rewrite. An article
    // of the program has at most 2,000 characters (the corpus's have 6 to 8 paragraphs), so 32 leaves
    // room for short paragraphs; at 2-6 s a call and 4 calls at a time, 32 take 16-48 s, inside the 60 s
    // deadline. Sending more would not rewrite more: the deadline would cut the request off, and it
    // would answer "网络超时请重试" instead of the engine's rewrite of the rest.
    std::size_t paragraphCap = 32;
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

// The calls go out from a fixed set of threads, settings.concurrency of them, that take paragraphs
// from every request in turn: a request of thousands of paragraphs costs no thread of its own, and a
// paragraph whose request has been given up on is never sent.
class LlmBackend {
public:
    explicit LlmBackend(LlmSettings settings);
    ~LlmBackend(); // after every rewrite() has returned
    LlmBackend(const LlmBackend&) = delete;
    LlmBackend& operator=(const LlmBackend&) = delete;

    // One paraphrase, on the caller's thread.
    LlmAnswer paraphrase(std::string_view paragraph, const StopCheck& stop) const;

    // What one request came to, for its log line.
    struct Report {
        int paragraphs = 0; // sent to the model
        int accepted = 0;   // whose answer stands
        int pastCap = 0;    // not sent: the request had more than the cap
        long promptTokens = 0;
        long completionTokens = 0;
        std::vector<std::string> failures; // one per paragraph that fell back
    };

    // The reply to a request as the engine gives it (title, body, link words), with every
    // paragraph of the body the model paraphrased acceptably in place of the engine's. The title
    // stays the engine's: its rules keep what the article is found by. Nothing when stop() said so.
    std::optional<std::string> rewrite(const RewriteEngine& engine, std::string_view request, std::uint64_t seed,
                                       const StopCheck& stop, Strength strength, TitleChoice titleChoice,
                                       Report& report);

private:
    struct Batch;
    void serve(const std::stop_token& stop);
    // Hands the batch's paragraphs to the callers and returns once each is answered, or once stop()
    // turns true and the ones already taken are.
    void callAll(Batch& batch);

    LlmSettings m_settings;
    std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<Batch*> m_waiting; // requests with paragraphs no caller has taken yet, in turn
    // Last: stopped and joined first.
    std::vector<std::jthread> m_callers;
};

} // namespace zendra
