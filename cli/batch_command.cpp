#include "cli/commands.h"
#include "cli/task_command.h"

#include "batch/batch_worker.h"
#include "publish/publish_queue.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace zendra::cli {

namespace {

// Ctrl+C or SIGTERM asks the batch to stop after the article under way; a signal thread turns
// the signal into a stop request, since a handler may not touch the stop state itself.
class StopOnSignal {
public:
    StopOnSignal()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::jthread([this](std::stop_token) {
            for (bool first = true;; first = false) {
                int signal = 0;
                if (sigwait(&m_signals, &signal) != 0 || m_done.stop_requested()) {
                    return;
                }
                if (!first) {
                    // A second signal ends the program at once.
                    std::_Exit(128 + signal);
                }
                std::cerr << "正在停止中请等待...\n";
                m_source.request_stop();
            }
        });
    }
    ~StopOnSignal()
    {
        m_done.request_stop();
        // Wake the signal thread; the stop source above keeps it from reporting a stop. SIGTERM is
        // blocked in every thread and only taken by that thread's sigwait, so it ends nothing.
        pthread_kill(m_thread.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    std::stop_token token() const { return m_source.get_token(); }

private:
    sigset_t m_signals{};
    std::stop_source m_source;
    std::stop_source m_done;
    // Declared last, so destroyed first: its destructor joins the thread while the signal set and
    // stop sources the thread uses still exist.
    std::jthread m_thread;
};

class BatchOnTask : public TaskCommand {
public:
    explicit BatchOnTask(const BatchCommand& command) : m_command(command) {}

    int prepare(const RunDirectory& run, TaskSettings&) override
    {
        if (m_command.queue) {
            // Opened before the service is asked anything: a queue that cannot take the articles
            // would otherwise be found out after the first one.
            std::string error;
            m_queue = PublishQueue::Open(run, &error);
            if (!m_queue) {
                std::cerr << error << "\n";
                return kFileProblem;
            }
        }
        m_options.links = m_command.links;
        m_options.replace = m_command.replace;
        m_options.images = m_command.images;
        m_options.outputFolder = PathFromUtf8(m_command.outputFolder);
        // With an error code is_directory returns false instead of throwing, so a path that cannot
        // be examined gives the same message as a missing folder.
        std::error_code error;
        if (!std::filesystem::is_directory(m_options.outputFolder, error)) {
            std::cerr << "保存文章的文件夹不存在：" << m_command.outputFolder << "\n";
            return kFileProblem;
        }
        // All files are read before the first is sent, so one unreadable file ends the command
        // with no article rewritten.
        for (const std::string& file : m_command.files) {
            std::optional<BatchEntry> entry = ReadBatchEntry(PathFromUtf8(file));
            if (!entry) {
                std::cerr << "无法读取文件：" << file << "\n";
                return kFileProblem;
            }
            m_entries.push_back(std::move(*entry));
        }
        return kOk;
    }

    int work(const RunDirectory& run, TaskSettings& settings, const RewriteExchange& exchange) override
    {
        std::string log;
        BatchHooks hooks;
        hooks.log = [&log](std::string_view text) { log.append(text); };
        hooks.article = [](const BatchArticleReport& report) {
            std::cerr << "[" << report.number << "/" << report.total << "] " << report.title << "  "
                      << BatchOutcomeWords(report.outcome, report.failureReason) << "\n";
        };
        m_options.queue = m_queue.get();
        StopOnSignal stopOnSignal;
        BatchCounters counters;
        const BatchRunResult result =
            RunBatch(run, settings, m_entries, m_options, exchange, counters, hooks, stopOnSignal.token());

        // The log ends its own last line.
        std::cout << ForTerminal(log);
        std::cout << "成功：" << counters.succeeded.load() << "\n失败：" << counters.failed.load() << "\n";
        if (!result.stopReason.empty()) {
            std::cerr << result.stopReason << "\n";
        }
        if (!result.saveFailedFile.empty()) {
            // Said where a script looks for errors, with the file, whatever the articles did.
            std::cerr << batch_log::kSaveFailed << result.saveFailedFile << "\n";
            return kFileProblem;
        }
        if (result.notQueued > 0 || result.heldBack > 0) {
            // Said where a script looks, beside the log's own lines for each of them.
            std::cerr << "没有加入发布队列：" << result.notQueued + result.heldBack << " 篇\n";
        }
        const bool allQueued = result.notQueued == 0 && result.heldBack == 0;
        return result.failed == 0 && !result.stopped && allQueued ? kOk : kSomeFailed;
    }

private:
    const BatchCommand& m_command;
    BatchOptions m_options;
    std::vector<BatchEntry> m_entries;
    std::unique_ptr<PublishQueue> m_queue;
};

} // namespace

int RunBatchCommand(const GlobalOptions& global, const BatchCommand& command)
{
    BatchOnTask batch(command);
    return RunOnTask(global, command.task, batch);
}

} // namespace zendra::cli
