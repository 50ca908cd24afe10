/*
 * Turns the program's arguments into one CommandLine value without running anything.
 * ParseCommandLine takes the shared options, finds the command word, and hands the arguments after
 * it to that command's parser, which fills one alternative of the variant. The CommandLine is
 * passed by value and returned, so the shared options travel along with the result. Help and
 * mistakes end the parse at once and set exitStatus; a finished parse leaves it empty, so the
 * caller must look at exitStatus before touching command.
 */
#include "cli/cli_options.h"

#include "store/run_directory.h"
#include "text/command_line.h"
#include "text/host_port.h"
#include "text/numbers.h"

#include <cstddef>
#include <string_view>

namespace zendra::cli {

namespace {

// The exit statuses and the port 8013 are written out here by hand, so a change to the Exit enum
// or to kDefaultServicePort needs the same change in this text.
constexpr const char* kUsageText = R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] <命令> [选项]

命令:
  rewrite   原创一篇文章: 替换、改写、关键词链接、插入图片, 任务开启自动发布时发布到网站
  batch     批量伪原创: 每个文本文件改写成输出文件夹里的一篇文章
  history   列出任务的发布记录
  publish-due  发布队列中到时的文章 (按各任务的发布节奏), 供定时器每分钟运行
  queue     列出任务的发布队列
  pace      查看或设置任务的发布节奏

公共选项:
  --run-dir 目录          运行目录 (任务.txt 与 wenjian 所在的文件夹, 必须已存在)
  --service 主机[:端口]   本次使用的改写服务主机 (端口默认 8013); 不给时按 改写服务.ini
  --help                  显示帮助; "zendra-cli <命令> --help" 显示命令的帮助

退出状态: 0 成功, 1 用法错误, 2 没有这个任务, 3 改写服务连接不上或没有回应,
  4 网络超时请重试, 5 文章为空或超出 2000 字, 6 发布失败, 7 批量中有文章失败或被停止,
  8 文件无法读取或任务文件无法保存, 或文件夹 (运行目录、保存文章的文件夹) 不存在,
  9 任务已成功发布过这个标题, 没有再次发布 (加 --force 再次发布),
  10 改写结果中少了保护词, 11 原创度低于任务的发布下限, 文章没有发布,
  12 与任务近期发布或排队的文章相似度达到任务的限度, 文章没有发布 (加 --force 照样发布)
)";

constexpr const char* kRewriteUsage =
    R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] rewrite --task 任务名 [--title 标题] [--article 文件] [--force] [--keep-title]

按任务自己的开关、替换内容、关键词、图片链接和发布设置原创一篇文章。
文章从 --article 文件读取, 不给时从标准输入读取 (UTF-8, 也接受 GBK 文件)。
完成的文章 (HTML, UTF-8) 写到标准输出; 返回的标题以 "title: " 开头写到标准错误,
原创度 (完成的文章里原文没有的五字片段所占的百分比, 文字不到五个字时没有) 以
"originality: " 开头写到标准错误, 句子原创度 (完成的文章里原文没有原样出现的长句所占的
百分比) 以 "clause originality: " 开头写到标准错误, 发布记录也写到标准错误。用掉的图片
链接从任务的 图片链接地址.txt 中去掉。任务打开自动发布时按任务的“排队发布”加入发布队列
或直接发布; 原创度低于任务的发布下限时不发布也不加入队列 (退出状态 11)。与任务最近
180 天 (任务的 相似文章.ini 可改天数和相似度) 发布或排队的文章相似度达到 30% 时也不发布,
标准错误写 "与已发布的《标题》相似度 N%，没有发布" (退出状态 12)。每次发布记入
任务的 发布记录.txt; 任务已成功发布过的标题不再发布 (退出状态 9)。--force 两样都放过。

  --task 任务名     任务列表中的任务, 或 wenjian 下已有文件夹的任务
  --title 标题      文章标题; 改写服务返回的标题会替换它
  --article 文件    文章文件
  --force           标题已发布过、或与近期的文章相似也照样发布
  --keep-title      这一次保留原标题, 不管任务的“保留原标题”选择 (不给时按任务的选择)
)";

constexpr const char* kBatchUsage =
    R"(用法: zendra-cli [--run-dir 目录] [--service 主机[:端口]] batch --task 任务名 --out 文件夹 [--links] [--replace] [--images] [--queue] 文件...

把每个文本文件 (标题 = 文件名去掉 .txt) 交给改写服务, 改写后的文章以 GBK 文本
写入输出文件夹, 文件名为返回的标题。每篇文章在标准错误写一行进度, 最后在标准输出
写处理记录 (写成的文章注明原创度) 和成功、失败的数目。Ctrl+C 在当前文章完成后停止。

  --task 任务名   使用该任务的替换内容、关键词和图片链接
  --out 文件夹    保存文章的文件夹 (必须已存在)
  --links         插入超链接
  --replace       内容替换
  --images        插入图片
  --queue         写成的文章同时加入任务的发布队列 (由 publish-due 按发布节奏发布);
                  原创度低于下限的, 以及与任务近期发布或排队的文章、本次前面加入的文章
                  相似的, 在记录中注明, 不加入队列
)";

constexpr const char* kHistoryUsage = R"(用法: zendra-cli [--run-dir 目录] history --task 任务名

把任务的发布记录 (任务文件夹里的 发布记录.txt) 列成表写到标准输出, 一次发布一行:
时间、结果、标题、发布地址、网站回应 (前 200 个字)。

  --task 任务名   任务列表中的任务, 或 wenjian 下已有文件夹的任务
)";

constexpr const char* kPublishDueUsage = R"(用法: zendra-cli [--run-dir 目录] publish-due [--task 任务名]

发布队列 (运行目录里的 发布队列.db) 中到时的文章: 每个任务按自己的发布节奏 (每天篇数、
发布时段、间隔) 最多发布到时的文章, 然后退出。每发布一篇在标准输出写一行:
任务、标题、结果。任务文件夹已不存在的文章留在队列中, 不会发布。
几个程序同时运行也不会把同一篇文章发布两次。供 systemd 定时器或 crontab 每分钟运行。

  --task 任务名   只发布这个任务的文章

退出状态: 0 成功或没有到时的文章, 6 有文章发布失败, 8 发布队列文件无法使用
)";

constexpr const char* kQueueUsage = R"(用法: zendra-cli [--run-dir 目录] queue --task 任务名

把任务的发布队列列成表写到标准输出: 编号、标题、状态、计划时间、尝试次数、网站最后的回应。

  --task 任务名   任务列表中的任务, 或 wenjian 下已有文件夹的任务
)";

// The defaults quoted here are text only. parsePace leaves an option that was not given empty, and
// RunPaceCommand then keeps the value the queue returns.
constexpr const char* kPaceUsage =
    R"(用法: zendra-cli [--run-dir 目录] pace --task 任务名 [--per-day 篇数] [--hours 09:00-18:00] [--gap 分钟]
       [--spread 分钟] [--order oldest|random] [--tries 次数] [--retry-after 分钟]

设置任务的发布节奏 (只改给出的项), 然后显示它。publish-due 按节奏发布队列中的文章。

  --task 任务名        任务列表中的任务, 或 wenjian 下已有文件夹的任务
  --per-day 篇数       每天最多发布成功的篇数 (0 暂停这个任务), 默认 20
  --hours 开始-结束     只在这段时间内发布, 默认 09:00-18:00; 开始与结束相同为全天,
                       结束早于开始为跨午夜
  --gap 分钟           两次发布之间至少间隔的分钟数, 默认 30
  --spread 分钟        间隔再随机加 0 到这么多分钟, 默认 10
  --order oldest|random  先发最早加入的, 或随机, 默认 oldest
  --tries 次数         一篇文章最多尝试发布的次数, 默认 5
  --retry-after 分钟   第一次失败后等待的分钟数, 之后每次加倍 (最多一天), 默认 10
)";

// Fills in for a --service value that names only a host. Without --service, both host and port
// stay empty in GlobalOptions.
constexpr int kDefaultServicePort = 8013;

// No parser has stored its command when it calls this, so the variant still holds its default, an
// empty RewriteCommand; only exitStatus tells a mistake from a real rewrite.
CommandLine usageError(CommandLine line, std::string_view message, const char* usage)
{
    line.exitStatus = kUsage;
    line.error = "zendra-cli: " + std::string(message) + "\n\n" + usage;
    return line;
}

CommandLine help(CommandLine line, const char* usage)
{
    line.exitStatus = kOk;
    line.output = usage;
    return line;
}

bool isHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// The client needs a port it can connect to, so 0 is no port here.
bool takeService(std::string_view text, GlobalOptions& global)
{
    const std::optional<HostPort> address = ParseHostPort(text);
    // port is optional, and an empty optional never equals 0, so a bare host passes this test and
    // gets 8013 below, while host:0 is refused.
    if (!address || address->port == 0) {
        return false;
    }
    global.serviceHost = address->host;
    global.servicePort = address->port.value_or(kDefaultServicePort);
    return true;
}

// Options may come in any order, and a repeated one overwrites the earlier value: --title A
// --title B gives B. Only --task is required; an absent --title stays an empty string.
CommandLine parseRewrite(CommandLine line, const std::vector<std::string>& args)
{
    RewriteCommand command;
    bool taskGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kRewriteUsage);
        }
        OptionValue value;
        // The three reads share value, so the next one is tried only while value is not missing.
        // With a bare --title at the end, the --title read sets missing, the --article read is
        // skipped, and the missing branch reports it; reading on would overwrite that state and
        // call --title unknown.
        if ((value = ReadOptionAt(args, i, "--task")).given()) {
            command.task = value.value;
            taskGiven = true;
        } else if (!value.missing() && (value = ReadOptionAt(args, i, "--title")).given()) {
            command.title = value.value;
        } else if (!value.missing() && (value = ReadOptionAt(args, i, "--article")).given()) {
            command.articleFile = value.value;
        } else if (value.missing()) {
            return usageError(std::move(line), args[i] + " 缺少值", kRewriteUsage);
        } else if (args[i] == "--force") {
            command.force = true;
        } else if (args[i] == "--keep-title") {
            command.keepTitle = true;
        } else {
            return usageError(std::move(line), "未知选项 " + args[i], kRewriteUsage);
        }
    }
    if (!taskGiven) {
        return usageError(std::move(line), "缺少 --task", kRewriteUsage);
    }
    line.command = std::move(command);
    return line;
}

// The one command with positional arguments: whatever is not an option is a file, kept in the
// order given. Options and files may be mixed, as in a.txt --links b.txt.
CommandLine parseBatch(CommandLine line, const std::vector<std::string>& args)
{
    BatchCommand command;
    bool taskGiven = false;
    bool outGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Bound before ReadOptionAt gets i, so arg names the option itself in the messages below
        // even if i moves on to its value.
        const std::string& arg = args[i];
        if (isHelp(arg)) {
            return help(std::move(line), kBatchUsage);
        }
        OptionValue value;
        if ((value = ReadOptionAt(args, i, "--task")).given()) {
            command.task = value.value;
            taskGiven = true;
        } else if (!value.missing() && (value = ReadOptionAt(args, i, "--out")).given()) {
            command.outputFolder = value.value;
            outGiven = true;
        } else if (value.missing()) {
            return usageError(std::move(line), arg + " 缺少值", kBatchUsage);
        } else if (arg == "--links") {
            command.links = true;
        } else if (arg == "--replace") {
            command.replace = true;
        } else if (arg == "--images") {
            command.images = true;
        } else if (arg == "--queue") {
            command.queue = true;
        } else if (arg == "--") {
            // The branch for a bare -- has to come before the one for a leading --, which would
            // match it too. Everything after it is a file: in --links -- --a.txt b.txt, i is 1, so
            // copying starts at index 2 and takes both names. insert keeps files collected
            // earlier, and break stops the loop from reading the rest again.
            command.files.insert(command.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg.starts_with("--")) {
            return usageError(std::move(line), "未知选项 " + arg, kBatchUsage);
        } else {
            command.files.push_back(arg);
        }
    }
    if (!taskGiven) {
        return usageError(std::move(line), "缺少 --task", kBatchUsage);
    }
    if (!outGiven) {
        return usageError(std::move(line), "缺少 --out", kBatchUsage);
    }
    if (command.files.empty()) {
        return usageError(std::move(line), "请选择要处理的文件", kBatchUsage);
    }
    line.command = std::move(command);
    return line;
}

// With a single option, one read settles each argument: given, missing its value, or neither, and
// neither covers stray words as well as unknown options.
CommandLine parseHistory(CommandLine line, const std::vector<std::string>& args)
{
    HistoryCommand command;
    bool taskGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kHistoryUsage);
        }
        const OptionValue value = ReadOptionAt(args, i, "--task");
        if (value.given()) {
            command.task = value.value;
            taskGiven = true;
        } else if (value.missing()) {
            return usageError(std::move(line), args[i] + " 缺少值", kHistoryUsage);
        } else {
            return usageError(std::move(line), "未知选项 " + args[i], kHistoryUsage);
        }
    }
    if (!taskGiven) {
        return usageError(std::move(line), "缺少 --task", kHistoryUsage);
    }
    line.command = std::move(command);
    return line;
}

// There is no check for an absent --task: the field then stays nullopt, which means every task in
// the queue, so a bare publish-due is a complete command.
CommandLine parsePublishDue(CommandLine line, const std::vector<std::string>& args)
{
    PublishDueCommand command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kPublishDueUsage);
        }
        const OptionValue value = ReadOptionAt(args, i, "--task");
        if (value.given()) {
            command.task = value.value;
        } else if (value.missing()) {
            return usageError(std::move(line), args[i] + " 缺少值", kPublishDueUsage);
        } else {
            return usageError(std::move(line), "未知选项 " + args[i], kPublishDueUsage);
        }
    }
    line.command = std::move(command);
    return line;
}

// Accepts the same arguments as parseHistory; the type stored in command is what tells the two
// apart, since both structs hold nothing but a task.
CommandLine parseQueue(CommandLine line, const std::vector<std::string>& args)
{
    QueueCommand command;
    bool taskGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kQueueUsage);
        }
        const OptionValue value = ReadOptionAt(args, i, "--task");
        if (value.given()) {
            command.task = value.value;
            taskGiven = true;
        } else if (value.missing()) {
            return usageError(std::move(line), args[i] + " 缺少值", kQueueUsage);
        } else {
            return usageError(std::move(line), "未知选项 " + args[i], kQueueUsage);
        }
    }
    if (!taskGiven) {
        return usageError(std::move(line), "缺少 --task", kQueueUsage);
    }
    line.command = std::move(command);
    return line;
}

// "HH:MM" as a minute of the day.
std::optional<int> minuteOfDay(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // Hours stop at 23, so 24:00 is refused and the largest result is 23 * 60 + 59 = 1439. 09:30
    // gives 9 * 60 + 30 = 570.
    const std::optional<long long> hours = ParseNumber(text.substr(0, colon), 0, 23);
    const std::optional<long long> minutes = ParseNumber(text.substr(colon + 1), 0, 59);
    if (!hours || !minutes) {
        return std::nullopt;
    }
    return static_cast<int>(*hours * 60 + *minutes);
}

// Unlike the other parsers, this one cuts the name out of the argument and reads its value before
// matching the name. A setting that was not given stays nullopt, so RunPaceCommand can tell it
// from a given 0.
CommandLine parsePace(CommandLine line, const std::vector<std::string>& args)
{
    PaceCommand command;
    bool taskGiven = false;
    // Captures line by reference and moves it out, so the result must be returned at once and line
    // not used again.
    const auto bad = [&](const std::string& option, const std::string& value) {
        return usageError(std::move(line), option + " 的值无效：" + value, kPaceUsage);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kPaceUsage);
        }
        // "--gap 20" and "--gap=20" alike.
        const std::string option = args[i].substr(0, args[i].find('='));
        if (!option.starts_with("--")) {
            return usageError(std::move(line), "未知选项 " + option, kPaceUsage);
        }
        const OptionValue value = ReadOptionAt(args, i, option);
        // The name has not been matched yet, so an unknown option without a value is reported as
        // lacking one; it reaches the unknown-option branch only when it has a value.
        if (value.missing()) {
            return usageError(std::move(line), option + " 缺少值", kPaceUsage);
        }
        const std::string& text = value.value;
        const auto number = [&](long long high) { return ParseNumber(text, 0, high); };
        if (option == "--task") {
            command.task = text;
            taskGiven = true;
        } else if (option == "--per-day") {
            const auto n = number(10'000);
            if (!n) {
                return bad(option, text);
            }
            command.postsPerDay = static_cast<int>(*n);
        } else if (option == "--hours") {
            // With no dash, substr(0, npos) takes the whole text as the start, and end becomes
            // nullopt, so the value is refused. 22:00-06:00 gives 1320 and 360; a start after the
            // end is accepted because it stands for a span across midnight.
            const std::size_t dash = text.find('-');
            const auto start = minuteOfDay(std::string_view(text).substr(0, dash));
            const auto end =
                dash == std::string::npos ? std::nullopt : minuteOfDay(std::string_view(text).substr(dash + 1));
            if (!start || !end) {
                return bad(option, text);
            }
            command.hours = std::pair{*start, *end};
        } else if (option == "--gap" || option == "--spread" || option == "--retry-after") {
            const auto n = number(24 * 60);
            // The wait doubles after each failure, and a first wait of 0 would stay 0 however
            // often it is doubled.
            if (!n || (option == "--retry-after" && *n == 0)) {
                return bad(option, text);
            }
            (option == "--gap"      ? command.gapMinutes
             : option == "--spread" ? command.spreadMinutes
                                    : command.firstRetryMinutes) = static_cast<int>(*n);
        } else if (option == "--order") {
            // Any other word must be refused before the comparison below, which would quietly turn
            // it into oldest.
            if (text != "oldest" && text != "random") {
                return bad(option, text);
            }
            command.randomOrder = text == "random";
        } else if (option == "--tries") {
            const auto n = number(100);
            if (!n || *n == 0) {
                return bad(option, text);
            }
            command.maxTries = static_cast<int>(*n);
        } else {
            return usageError(std::move(line), "未知选项 " + option, kPaceUsage);
        }
    }
    if (!taskGiven) {
        return usageError(std::move(line), "缺少 --task", kPaceUsage);
    }
    line.command = std::move(command);
    return line;
}

} // namespace

CommandLine ParseCommandLine(std::vector<std::string> args)
{
    CommandLine line;
    // Has to run before the loop below, which knows only help and --service and would refuse a
    // --run-dir still in args as unknown.
    const RunDirOption runDir = TakeRunDirOption(args);
    if (!runDir.ok) {
        return usageError(std::move(line), "--run-dir 缺少值", kUsageText);
    }
    line.global.runDir = runDir.directory;

    // Stops at the first argument without a leading dash, which is the command. --service
    // therefore counts only before it; the commands' own parsers refuse it as unknown.
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        if (isHelp(args[i])) {
            return help(std::move(line), kUsageText);
        }
        const OptionValue service = ReadOptionAt(args, i, "--service");
        if (service.given()) {
            if (!takeService(service.value, line.global)) {
                return usageError(std::move(line), "--service 应为 主机[:端口]：" + service.value, kUsageText);
            }
        } else if (service.missing()) {
            return usageError(std::move(line), args[i] + " 缺少值", kUsageText);
        } else {
            return usageError(std::move(line), "未知选项 " + args[i], kUsageText);
        }
    }
    if (i >= args.size()) {
        return usageError(std::move(line), "缺少命令", kUsageText);
    }
    const std::string command = args[i];
    // For --service h:9000 rewrite --task a, i is 2 and rest holds --task and a. A command in last
    // place gives an empty rest.
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (command == "rewrite") {
        return parseRewrite(std::move(line), rest);
    }
    if (command == "batch") {
        return parseBatch(std::move(line), rest);
    }
    if (command == "history") {
        return parseHistory(std::move(line), rest);
    }
    if (command == "publish-due") {
        return parsePublishDue(std::move(line), rest);
    }
    if (command == "queue") {
        return parseQueue(std::move(line), rest);
    }
    if (command == "pace") {
        return parsePace(std::move(line), rest);
    }
    // rest is not looked at, so help batch prints the general usage, while batch --help prints the
    // command's own.
    if (command == "help") {
        return help(std::move(line), kUsageText);
    }
    return usageError(std::move(line), "未知命令 " + command, kUsageText);
}

} // namespace zendra::cli
