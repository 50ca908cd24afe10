/*
 * Has the engine rewrite the text, then offers its Chinese lines to a chat endpoint and keeps the
 * engine's line wherever the model's answer fails or is refused. rewrite builds a Batch on its own
 * stack, callAll queues it and blocks, and the threads in serve each take one job at a time, run
 * paraphrase without the mutex and write the answer back. The mutex guards the queue and the
 * batches' counters; callAll may return only when no thread still works on its jobs.
 */
#include "service/llm_backend.h"

#include "net/curl_handle.h"
#include "net/rewrite_wire.h"
#include "service/synonyms.h"
#include "text/ascii.h"
#include "text/exceptions.h"
#include "text/text_helpers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace zendra {

namespace {

constexpr std::size_t kMostAnswerBytes = 1 << 20;

constexpr const char* kInstruction =
    "你是中文编辑。请用不同的词语和句式改写用户给出的一段文字：意思、事实和语气不变，数字、日期、人名、地名、"
    "机构名、引号里的内容、网址、英文和其中的特殊符号原样保留，不增加也不删除信息，不分段。"
    "只输出改写后的这一段文字，不要任何说明、标题或引号。";

// What a model writes around an answer instead of in it.
constexpr std::string_view kNotes[] = {"```", "**",     "改写后", "以下是",    "注：",
                                       "注:", "说明：", "Note:",  "Rewritten", "\n"};

bool hasHan(std::string_view text)
{
    // Any character of three UTF-8 bytes in U+4E00..U+9FFF: lead bytes E4 to E9.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xE4 && byte <= 0xE9;
    });
}

} // namespace

std::optional<std::string> LlmAnswerRefusal(std::string_view paragraph, std::string_view answer,
                                            const std::vector<std::string>& protectedTerms)
{
    if (answer.empty()) {
        return "empty answer";
    }
    for (const std::string_view note : kNotes) {
        // Compared with the paragraph, so a text that itself says 以下是 once may keep it once.
        // rewrite sends single lines, so a newline left inside an answer is refused.
        if (CountAll(answer, note) > CountAll(paragraph, note)) {
            return note == "\n" ? std::string("more than one paragraph") : std::string("a note of the model's");
        }
    }
    for (const std::string_view marker : {kRequestTitleMarker, kReplyTitleMarker, kMarkedWordStart, kMarkedWordEnd}) {
        // Refused even if the paragraph holds one: a reply is cut at these markers, and one inside
        // the body would move the cut.
        if (answer.find(marker) != std::string_view::npos) {
            return "a marker of the protocol";
        }
    }
    // A paragraph of 100 characters takes an answer of 80 to 130. The floor of 1 avoids a division
    // by zero.
    const double ratio = static_cast<double>(CharacterCount(answer)) /
                         static_cast<double>(std::max<std::size_t>(1, CharacterCount(paragraph)));
    if (ratio < 0.8 || ratio > 1.3) {
        return "length ratio out of 0.8-1.3";
    }
    for (const std::string& term : protectedTerms) {
        if (CountAll(answer, term) < CountAll(paragraph, term)) {
            return "a protected term is missing";
        }
    }
    return std::nullopt;
}

// Lives on rewrite's stack while the queue holds its address and serve holds references into jobs,
// so jobs must not grow once callAll has queued it.
struct LlmBackend::Batch {
    struct Job {
        std::size_t line = 0;
        std::string paragraph; // without a CR at its end
        LlmAnswer answer;
    };
    const StopCheck& stop;
    std::vector<Job> jobs;
    // Under the backend's mutex: the first job no caller has taken, and the jobs not yet answered.
    std::size_t next = 0;
    std::size_t unanswered = 0;
    std::condition_variable_any answered;
};

LlmBackend::LlmBackend(LlmSettings settings) : m_settings(std::move(settings))
{
    for (int i = 0; i < m_settings.concurrency; ++i) {
        m_callers.emplace_back([this](const std::stop_token& stop) { serve(stop); });
    }
}

LlmBackend::~LlmBackend()
{
    // All are asked to stop before the first is joined, so their last calls end side by side, not
    // in turn.
    for (std::jthread& caller : m_callers) {
        caller.request_stop();
    }
    m_callers.clear();
}

void LlmBackend::serve(const std::stop_token& stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // False only when a stop is requested and nothing is waiting: batches still queued at
        // shutdown are worked off, so their callAll is not left waiting.
        if (!m_ready.wait(lock, stop, [this] { return !m_waiting.empty(); })) {
            return;
        }
        // One paragraph of the request at the front, which then goes to the back: requests take turns.
        Batch& batch = *m_waiting.front();
        m_waiting.pop_front();
        // A queued batch has at least one untaken job, which keeps this index in range. With one
        // thread, A of three paragraphs and B of two go A1, B1, A2, B2, A3.
        Batch::Job& job = batch.jobs[batch.next++];
        if (batch.next < batch.jobs.size()) {
            m_waiting.push_back(&batch);
        }
        lock.unlock();
        LlmAnswer answer;
        // Looked at before each call: a request past its deadline sends nothing more.
        if (batch.stop && batch.stop()) {
            answer.failure = "stopped";
        } else if (const std::optional<std::string> thrown =
                       RunCatching([&] { answer = paraphrase(job.paragraph, batch.stop); })) {
            // An exception leaving the thread would end the process, so it becomes a failure and
            // the job is still counted down.
            answer = {std::nullopt, "the call failed: " + *thrown, 0, 0};
        }
        lock.lock();
        job.answer = std::move(answer);
        // Notified under the mutex: once the count is 0 and the lock is free, rewrite may go on
        // and destroy the batch.
        if (--batch.unanswered == 0) {
            batch.answered.notify_all();
        }
    }
}

void LlmBackend::callAll(Batch& batch)
{
    // How often a request waiting for its paragraphs looks at its stop. The deadline's answer does not
    // wait for this; only the paragraphs no caller has taken yet, which are given back then.
    constexpr std::chrono::milliseconds kStopPoll{20};
    std::unique_lock lock(m_mutex);
    batch.unanswered = batch.jobs.size();
    // An empty batch must not be queued, as serve takes a job from every batch it pops.
    if (batch.jobs.empty()) {
        return;
    }
    m_waiting.push_back(&batch);
    // All are woken because one batch can occupy several threads, and serve wakes nobody when it
    // puts a batch back.
    m_ready.notify_all();
    while (!batch.answered.wait_for(lock, kStopPoll, [&batch] { return batch.unanswered == 0; })) {
        // The stop check runs without the mutex, so a slow one does not hold up the threads; next
        // is read after locking again.
        lock.unlock();
        const bool stopped = batch.stop && batch.stop();
        lock.lock();
        if (stopped && batch.next < batch.jobs.size()) {
            std::erase(m_waiting, &batch);
            // Of 10 jobs with 4 taken and 1 answered, 9 are unanswered; giving back 6 leaves the 3
            // in flight, which must still end because they write into this batch.
            batch.unanswered -= batch.jobs.size() - batch.next;
            batch.next = batch.jobs.size();
        }
    }
}

LlmAnswer LlmBackend::paraphrase(std::string_view paragraph, const StopCheck& stop) const
{
    LlmAnswer answer;
    nlohmann::json request = {
        {"model", m_settings.model},
        {"temperature", 0.7},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", kInstruction}},
                                            {{"role", "user"}, {"content", std::string(paragraph)}}})},
    };
    // Bytes that are not UTF-8 become U+FFFD, where dump would throw by default. libcurl does not
    // copy CURLOPT_POSTFIELDS, so body must outlive perform.
    const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const CurlEasy easy = NewCurlEasy();
    if (!easy) {
        answer.failure = "no HTTP handle";
        return answer;
    }
    CurlHeaderList headers;
    headers.append("Content-Type: application/json");
    if (!m_settings.key.empty()) {
        headers.append("Authorization: Bearer " + m_settings.key);
    }
    CappedBody received{{}, kMostAnswerBytes, false};
    CurlSetup setup(easy.get());
    // Redirects are not followed, so a 3xx ends as a failure below. NOSIGNAL is set because calls
    // run on several threads. A timeout of 30,000 ms leaves 10,000 for connecting; one of 5,000
    // leaves 5,000.
    setup.set({
        {CURLOPT_URL, m_settings.endpoint.c_str()},
        {CURLOPT_PROTOCOLS_STR, "http,https"},
        {CURLOPT_FOLLOWLOCATION, 0L},
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_HTTPHEADER, headers.get()},
        {CURLOPT_POST, 1L},
        {CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())},
        {CURLOPT_POSTFIELDS, body.c_str()},
        {CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.timeoutMs)},
        {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(m_settings.timeoutMs, 10000))},
    });
    CollectBody(setup, received);
    if (stop) {
        using Progress = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
        // A non-zero return makes libcurl abort the transfer, so a stopped request need not sit
        // out a slow model. It is called only with NOPROGRESS at 0.
        const Progress stopped = [](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            return (*static_cast<const StopCheck*>(data))() ? 1 : 0;
        };
        setup.set({
            {CURLOPT_NOPROGRESS, 0L},
            {CURLOPT_XFERINFODATA, static_cast<const void*>(&stop)},
            {CURLOPT_XFERINFOFUNCTION, stopped},
        });
    }
    const CURLcode result = setup.perform();
    if (result != CURLE_OK) {
        answer.failure = !setup.ok() ? setup.error() : std::string("call failed: ") + curl_easy_strerror(result);
        return answer;
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        answer.failure = "endpoint answered " + std::to_string(status);
        return answer;
    }
    const nlohmann::json reply = nlohmann::json::parse(received.bytes, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        answer.failure = "answer is not JSON";
        return answer;
    }
    // A missing key, an empty choices array or a content that is null or not a string throws here,
    // and all become one failure.
    try {
        answer.text = reply.at("choices").at(0).at("message").at("content").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        answer.failure = "answer holds no message";
        return answer;
    }
    if (const auto usage = reply.find("usage"); usage != reply.end() && usage->is_object()) {
        answer.promptTokens = usage->value("prompt_tokens", 0L);
        answer.completionTokens = usage->value("completion_tokens", 0L);
    }
    return answer;
}

std::optional<std::string> LlmBackend::rewrite(const RewriteEngine& engine, std::string_view request,
                                               std::uint64_t seed, const StopCheck& stop, Strength strength,
                                               TitleChoice titleChoice, Report& report)
{
    std::optional<std::string> built = engine.rewrite(request, seed, stop, strength, titleChoice);
    if (!built) {
        return std::nullopt;
    }
    // The engine's reply: [title, reply marker,] body, link words. Its body has the request
    // body's lines, one for one.
    const std::size_t requestMarker = request.find(kRequestTitleMarker);
    const std::string_view sourceBody =
        requestMarker == std::string_view::npos ? request : request.substr(requestMarker + kRequestTitleMarker.size());
    // Looked for only when the request had a title, so the same text in an untitled body is not
    // taken for one.
    const std::size_t replyMarker =
        requestMarker == std::string_view::npos ? std::string::npos : built->find(kReplyTitleMarker);
    const std::size_t bodyStart = replyMarker == std::string::npos ? 0 : replyMarker + kReplyTitleMarker.size();
    const std::string head = built->substr(0, bodyStart);
    // The engine's link words are cut off and found anew at the end, as the new body may hold
    // others. Without any, min turns npos into the reply's end.
    const std::size_t linksStart = std::min(built->find(kMarkedWordStart, bodyStart), built->size());
    const std::string builtBody = built->substr(bodyStart, linksStart - bodyStart);

    const std::vector<std::string_view> sources = SplitAt(sourceBody, "\n");
    std::vector<std::string_view> lines = SplitAt(builtBody, "\n");
    if (lines.size() != sources.size()) {
        return built; // never expected; the engine's reply stands
    }
    Batch batch{stop, {}, 0, 0, {}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string_view paragraph = sources[i];
        if (!paragraph.empty() && paragraph.back() == '\r') {
            paragraph.remove_suffix(1);
        }
        if (!hasHan(paragraph) || CharacterCount(paragraph) > m_settings.paragraphBudget) {
            continue;
        }
        // Checked last, so pastCap counts only lines that would otherwise have been sent.
        if (batch.jobs.size() == m_settings.paragraphCap) {
            ++report.pastCap;
            continue;
        }
        batch.jobs.push_back({i, std::string(paragraph), {}});
    }
    callAll(batch);
    std::vector<std::string> replaced(lines.begin(), lines.end());
    for (Batch::Job& job : batch.jobs) {
        const LlmAnswer& answer = job.answer;
        ++report.paragraphs;
        report.promptTokens += answer.promptTokens;
        report.completionTokens += answer.completionTokens;
        if (!answer.text) {
            report.failures.push_back(answer.failure);
            continue;
        }
        // Trimmed first, or a newline at the answer's end would count as a second paragraph.
        std::string text(Trim(*answer.text, " \t\r\n"));
        if (const std::optional<std::string> refusal =
                LlmAnswerRefusal(job.paragraph, text, engine.protectedTerms(job.paragraph))) {
            report.failures.push_back(*refusal);
            continue;
        }
        const bool cr = !lines[job.line].empty() && lines[job.line].back() == '\r';
        replaced[job.line] = cr ? text + "\r" : text;
        ++report.accepted;
    }
    // A stop gives no reply at all, even with answers accepted; report has already counted them.
    if (stop && stop()) {
        return std::nullopt;
    }
    std::string body;
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        body += replaced[i];
        if (i + 1 < replaced.size()) {
            body += '\n';
        }
    }
    std::string reply = head + body;
    for (const std::string& word : engine.linkWords(body)) {
        reply += kMarkedWordStart;
        reply += word;
        reply += kMarkedWordEnd;
    }
    return reply;
}

} // namespace zendra
