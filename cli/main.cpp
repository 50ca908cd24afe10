// zendra-cli: the road of one article, and the batch rewrite, without a window.

#include "batch/batch_worker.h"
#include "editor/article_shaping.h"
#include "publish/publisher.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/rewrite_job.h"
#include "rewrite/service_settings.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/task_list.h"
#include "store/task_settings.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zendra;
namespace fs = std::filesystem;

// Exit statuses, so that scripts can tell the failures apart.
enum Exit : int {
    kOk = 0,
    kUsage = 1,
    kNoTask = 2,
    kServiceDown = 3,
    kTimeout = 4,
    kArticleRefused = 5,
    kPublishFailed = 6,
    kSomeFailed = 7,
    kFileProblem = 8,
};

constexpr const char* kUsageText = R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] <命令> [选项]

命令:
  rewrite   原创一篇文章: 替换、改写、关键词链接、插入图片, 任务开启自动发布时发布到网站
  batch     批量伪原创: 每个文本文件改写成输出文件夹里的一篇文章

公共选项:
  --run-dir 目录          运行目录 (任务.txt 与 wenjian 所在的文件夹)
  --service 主机[:端口]   本次使用的改写服务主机 (端口默认 8013); 不给时按 改写服务.ini
  --help                  显示帮助; "zendra-cli <命令> --help" 显示命令的帮助

退出状态: 0 成功, 1 用法错误, 2 没有这个任务, 3 改写服务连接不上或没有回应,
  4 网络超时请重试, 5 文章为空或超出 2000 字, 6 发布失败, 7 批量中有文章失败或被停止,
  8 文件无法读取或文件夹不存在
)";

constexpr const char* kRewriteUsage =
    R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] rewrite --task 任务名 [--title 标题] [--article 文件]

按任务自己的开关、替换内容、关键词、图片链接和发布设置原创一篇文章。
文章从 --article 文件读取, 不给时从标准输入读取 (UTF-8, 也接受 GBK 文件)。
完成的文章 (HTML, UTF-8) 写到标准输出; 返回的标题以 "title: " 开头写到标准错误,
发布记录也写到标准错误。用掉的图片链接从任务的图片链接地址.txt 中去掉。

  --task 任务名     任务列表中的任务, 或 wenjian 下已有文件夹的任务
  --title 标题      文章标题; 改写服务返回的标题会替换它
  --article 文件    文章文件
)";

constexpr const char* kBatchUsage =
    R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] batch --task 任务名 --out 文件夹 [--links] [--replace] [--images] 文件...

把每个文本文件 (标题 = 文件名去掉 .txt) 交给改写服务, 改写后的文章以 GBK 文本
写入输出文件夹, 文件名为返回的标题。每篇文章在标准错误写一行进度, 最后在标准输出
写处理记录和成功、失败的数目。Ctrl+C 在当前文章完成后停止。

  --task 任务名   使用该任务的替换内容、关键词和图片链接
  --out 文件夹    保存文章的文件夹 (必须已存在)
  --links         插入超链接
  --replace       内容替换
  --images        插入图片
)";

struct GlobalOptions {
    std::optional<std::string> runDir;
    std::optional<std::string> serviceHost;
    std::optional<int> servicePort;
};

// Terminals want LF; the program's logs end their lines with CR LF.
std::string forTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

int usageError(std::string_view message, const char* usage)
{
    std::cerr << "zendra-cli: " << message << "\n\n" << usage;
    return kUsage;
}

// "HOST", "HOST:PORT" or "[IPv6]:PORT".
bool parseService(std::string_view text, GlobalOptions& options)
{
    std::string host(text);
    std::optional<std::string> port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return false;
            }
            port = std::string(rest.substr(1));
        }
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) {
            return false; // a bare IPv6 address needs brackets before a port
        }
        host = std::string(text.substr(0, colon));
        port = std::string(text.substr(colon + 1));
    }
    if (host.empty()) {
        return false;
    }
    if (port) {
        if (port->empty() || port->size() > 5 || port->find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const int number = std::stoi(*port);
        if (number < 1 || number > 65535) {
            return false;
        }
        options.servicePort = number;
    }
    options.serviceHost = host;
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; advances i past it.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                                       bool& missing)
{
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            return std::nullopt;
        }
        return args[++i];
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
    }
    return std::nullopt;
}

struct ResolvedTask {
    bool found = false;
    TaskSettings settings;
};

// A task of the task list, or one whose folder exists under the work folder (a run directory
// copied by hand). The name must be a plain folder name either way.
ResolvedTask resolveTask(const RunDirectory& run, const std::string& name)
{
    ResolvedTask resolved;
    if (!IsSafeFileName(name)) {
        return resolved;
    }
    const std::vector<std::string> tasks = ReadTaskList(run.taskListFile());
    const auto listed = std::find(tasks.begin(), tasks.end(), name);
    std::error_code error;
    if (listed == tasks.end() && !fs::is_directory(run.taskFolder(name), error)) {
        return resolved;
    }
    const int item = listed == tasks.end() ? -1 : static_cast<int>(listed - tasks.begin());
    resolved.found = true;
    resolved.settings = LoadTaskSettings(run, name, item);
    return resolved;
}

// Connects the client as the application's connection thread does, with the command line's
// host in place of the primary host. Tells the user where it connected or why it could not.
bool connectService(const RunDirectory& run, const GlobalOptions& options, RewriteClient& client)
{
    ServiceSettings settings = ReadServiceSettings(run);
    if (options.serviceHost) {
        settings.primaryHost = *options.serviceHost;
        settings.primaryPort = options.servicePort.value_or(8013);
    }
    client.initialise(settings.key);
    const ConnectOutcome outcome = ConnectToService(client, settings);
    if (!outcome.connected) {
        std::cerr << "无法连接改写服务（" << settings.primaryHost << ":" << settings.primaryPort << "，"
                  << settings.secondaryHost << ":" << settings.secondaryPort << "），请确认改写服务已启动\n";
        return false;
    }
    return true;
}

std::optional<std::string> readAll(std::istream& in)
{
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// A file ends its last line with a line break; the article does not.
std::string articleFromBytes(std::string_view bytes)
{
    std::string text = NormaliseLineBreaks(DecodeArticleFile(bytes));
    while (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    }
    return text;
}

int runRewrite(const GlobalOptions& global, const std::vector<std::string>& args)
{
    std::optional<std::string> task;
    std::string title;
    std::optional<std::string> articleFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool missing = false;
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kRewriteUsage;
            return kOk;
        }
        if (auto taskValue = optionValue(args, i, "--task", missing)) {
            task = *taskValue;
        } else if (auto titleValue = optionValue(args, i, "--title", missing)) {
            title = *titleValue;
        } else if (auto articleValue = optionValue(args, i, "--article", missing)) {
            articleFile = *articleValue;
        } else if (missing) {
            return usageError(args[i] + " 缺少值", kRewriteUsage);
        } else {
            return usageError("未知选项 " + args[i], kRewriteUsage);
        }
    }
    if (!task) {
        return usageError("缺少 --task", kRewriteUsage);
    }

    const RunDirectory run = ResolveRunDirectory(global.runDir);
    ResolvedTask resolved = resolveTask(run, *task);
    if (!resolved.found) {
        std::cerr << "没有这个任务：" << *task << "\n";
        return kNoTask;
    }
    TaskSettings& settings = resolved.settings;

    std::optional<std::string> bytes;
    if (articleFile) {
        bytes = ReadFileBytes(PathFromUtf8(*articleFile));
    } else {
        bytes = readAll(std::cin);
    }
    if (!bytes) {
        std::cerr << "无法读取文章文件：" << articleFile.value_or("标准输入") << "\n";
        return kFileProblem;
    }
    const std::string article = articleFromBytes(*bytes);

    const RewriteCheck check = CheckRewriteStart(run, settings, article);
    if (check != RewriteCheck::Ready) {
        std::cerr << RewriteCheckMessage(check) << "\n";
        return kArticleRefused;
    }

    RewriteClient client;
    if (!connectService(run, global, client)) {
        return kServiceDown;
    }
    const RewriteResult result = RunRewrite(settings, title, article, ExchangeThrough(client));
    client.close();
    if (result.status == RewriteStatus::CallFailed) {
        std::cerr << rewrite_messages::kCallFailed << "\n";
        return kServiceDown;
    }
    if (result.status == RewriteStatus::TimeoutReply) {
        // The service's own words; nothing was published and no image address was used.
        std::cerr << kTimeoutReply << "\n";
        return kTimeout;
    }

    const std::string finished = ShapeFinishedArticle(result.article);
    const std::string finalTitle = result.returnedTitle.value_or(title);
    int status = kOk;
    if (settings.autoPublishSwitch) {
        const PublishOutcome published = PublishArticle(run, settings, {finalTitle, finished});
        std::cerr << forTerminal(published.log);
        if (!published.succeeded) {
            std::cerr << "文章发布失败\n";
            status = kPublishFailed;
        }
    }
    // The image addresses the pictures used stay used.
    SaveTaskSettings(run, settings);

    std::cout << finished;
    std::cout.flush();
    std::cerr << "title: " << finalTitle << "\n";
    return status;
}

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
        // Wake the signal thread; the stop source above keeps it from reporting a stop.
        pthread_kill(m_thread.native_handle(), SIGTERM);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    std::stop_token token() const { return m_source.get_token(); }

private:
    sigset_t m_signals{};
    std::stop_source m_source;
    std::stop_source m_done;
    std::jthread m_thread;
};

std::string_view outcomeWords(BatchArticleOutcome outcome)
{
    switch (outcome) {
    case BatchArticleOutcome::Succeeded:
        return "成功";
    case BatchArticleOutcome::TimeoutReply:
        return "失败（网络超时请重试）";
    case BatchArticleOutcome::CallFailed:
        return "失败（改写服务没有回应）";
    case BatchArticleOutcome::WriteFailed:
        return "失败（文件无法写入）";
    }
    return "失败";
}

int runBatch(const GlobalOptions& global, const std::vector<std::string>& args)
{
    std::optional<std::string> task;
    std::optional<std::string> out;
    BatchOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool missing = false;
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kBatchUsage;
            return kOk;
        }
        if (auto taskValue = optionValue(args, i, "--task", missing)) {
            task = *taskValue;
        } else if (auto outValue = optionValue(args, i, "--out", missing)) {
            out = *outValue;
        } else if (missing) {
            return usageError(arg + " 缺少值", kBatchUsage);
        } else if (arg == "--links") {
            options.links = true;
        } else if (arg == "--replace") {
            options.replace = true;
        } else if (arg == "--images") {
            options.images = true;
        } else if (arg == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg.starts_with("--")) {
            return usageError("未知选项 " + arg, kBatchUsage);
        } else {
            files.push_back(arg);
        }
    }
    if (!task) {
        return usageError("缺少 --task", kBatchUsage);
    }
    if (!out) {
        return usageError("缺少 --out", kBatchUsage);
    }
    if (files.empty()) {
        return usageError("请选择要处理的文件", kBatchUsage);
    }

    const RunDirectory run = ResolveRunDirectory(global.runDir);
    ResolvedTask resolved = resolveTask(run, *task);
    if (!resolved.found) {
        std::cerr << "没有这个任务：" << *task << "\n";
        return kNoTask;
    }
    options.outputFolder = PathFromUtf8(*out);
    std::error_code error;
    if (!fs::is_directory(options.outputFolder, error)) {
        std::cerr << "保存文章的文件夹不存在：" << *out << "\n";
        return kFileProblem;
    }
    std::vector<BatchEntry> entries;
    for (const std::string& file : files) {
        std::optional<BatchEntry> entry = ReadBatchEntry(PathFromUtf8(file));
        if (!entry) {
            std::cerr << "无法读取文件：" << file << "\n";
            return kFileProblem;
        }
        entries.push_back(std::move(*entry));
    }

    RewriteClient client;
    if (!connectService(run, global, client)) {
        return kServiceDown;
    }

    std::string log;
    BatchHooks hooks;
    hooks.log = [&log](std::string_view text) { log.append(text); };
    hooks.article = [](const BatchArticleReport& report) {
        std::cerr << "[" << report.number << "/" << report.total << "] " << report.title << "  "
                  << outcomeWords(report.outcome) << "\n";
    };
    StopOnSignal stopOnSignal;
    BatchCounters& counters = ProcessBatchCounters();
    const BatchRunResult result = RunBatch(run, resolved.settings, entries, options, ExchangeThrough(client), counters,
                                           hooks, stopOnSignal.token());
    client.close();

    std::cout << forTerminal(log) << "\n";
    std::cout << "成功：" << counters.succeeded.load() << "\n失败：" << counters.failed.load() << "\n";
    return result.failed == 0 && !result.stopped ? kOk : kSomeFailed;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const RunDirOption runDir = TakeRunDirOption(args);
    if (!runDir.ok) {
        return usageError("--run-dir 缺少值", kUsageText);
    }
    GlobalOptions global;
    global.runDir = runDir.directory;

    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        bool missing = false;
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kUsageText;
            return kOk;
        }
        if (auto value = optionValue(args, i, "--service", missing)) {
            if (!parseService(*value, global)) {
                return usageError("--service 应为 主机[:端口]：" + *value, kUsageText);
            }
        } else if (missing) {
            return usageError(args[i] + " 缺少值", kUsageText);
        } else {
            return usageError("未知选项 " + args[i], kUsageText);
        }
    }
    if (i >= args.size()) {
        return usageError("缺少命令", kUsageText);
    }
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (command == "rewrite") {
        return runRewrite(global, rest);
    }
    if (command == "batch") {
        return runBatch(global, rest);
    }
    if (command == "help") {
        std::cout << kUsageText;
        return kOk;
    }
    return usageError("未知命令 " + command, kUsageText);
}
