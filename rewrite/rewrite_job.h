#pragma once

#include "rewrite/post_processing.h"
#include "rewrite/rewrite_client.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// What the rewrite tells the user, exactly as the window shows it.
namespace rewrite_messages {
inline constexpr std::string_view kNoTask = "请先选择任务";
inline constexpr std::string_view kTooLong = "内容已超出限制请删除部分内容!";
inline constexpr std::string_view kEmpty = "请先输入内容";
// A task list copied from another machine may name a task that cannot be a folder here.
inline constexpr std::string_view kUnusableTask = "这个任务名不能用作文件夹名，请先更改任务名";
// A call that failed has no article to show; the user's text stays where it was.
inline constexpr std::string_view kCallFailed = "改写服务没有回应，文章没有改写，请确认改写服务已启动后重试";
// The service is up and wants a key: waiting for it or restarting it would not help.
inline constexpr std::string_view kKeyRefused =
    "改写服务拒绝了密钥，文章没有改写：请在运行目录的“改写服务.ini”中 [密钥] 一节把“密钥=”改成改写服务的密钥"
    "（系统服务的密钥在 /etc/zendra/rewrited.key）";
inline constexpr std::string_view kServiceBusy = "改写服务正忙，文章没有改写，请稍后重试";
inline constexpr std::string_view kRequestRefused = "改写服务没有接受这篇文章，文章没有改写";
inline constexpr std::string_view kServiceError = "改写服务处理这篇文章时出错，文章没有改写，请重试";
inline constexpr std::string_view kCallTimedOut = "改写服务在规定时间内没有回答，文章没有改写，请重试";
} // namespace rewrite_messages

// What the user is told about a call that brought no reply.
std::string_view CallFailedMessage(CallFailure failure);

// The service takes at most this many characters, counted as ArticleLength counts them.
inline constexpr std::size_t kMaxArticleUnits = 2000;

// The length of an article as its writer sees it: UTF-16 units, with a line break one character
// whether it is CR LF, LF or CR. The article goes out with CR LF breaks; counting that form would
// refuse a text of many short lines while the window still showed room for it.
std::size_t ArticleLength(std::string_view article);

enum class RewriteCheck { Ready, NoTask, UnusableTask, TooLong, Empty };

// The checks before a rewrite starts. With a task, its four switch flag files are written first,
// so they record the switches of the last rewrite also when the article is refused. An article of
// white space only (spaces, tabs, full-width spaces, line breaks) is empty.
RewriteCheck CheckRewriteStart(const RunDirectory& runDirectory, const TaskSettings& settings,
                               std::string_view article);
// The message for a refused start; empty for Ready.
std::string_view RewriteCheckMessage(RewriteCheck check);

// Plain text from a window or a file, with every line break as CR LF, the form the article
// has on the wire and in the task's files.
std::string NormaliseLineBreaks(std::string_view text);

// One exchange with the rewrite service: request text out, reply text back.
using RewriteExchange =
    std::function<ExchangeResult(std::string_view requestText, int timeoutMs, const CallOptions& options)>;
RewriteExchange ExchangeThrough(const RewriteClient& client);
// The same through a client that finds the service again by itself: once a call has lost the
// service, the next exchange first connects anew (the primary host twice, then the secondary
// twice) and goes wherever that succeeded. For work that runs many exchanges unattended.
RewriteExchange ExchangeReconnecting(RewriteClient& client, ServiceSettings settings);

// The article, after the title and the request title marker when there is a title.
std::string BuildRequestText(std::string_view title, std::string_view article);

// The returned title is the text before the first of the markers found earliest in text (empty
// when none occurs); every occurrence of that title directly followed by a marker is removed.
std::string SplitReturnedTitle(std::string& text, const std::vector<std::string_view>& markers);

// Backslashes and full-width question marks in a reply are the service's noise, never the
// article's.
void RemoveReplyNoise(std::string& text);

} // namespace zendra
