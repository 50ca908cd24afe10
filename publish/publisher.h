#pragma once

#include "net/http_request.h"
#include "store/run_directory.h"
#include "store/task_settings.h"
#include "text/date_time.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zendra {

// A form whose data is an XML document (it begins with "<?xml", as an XML-RPC call does) gets
// its values as XML text, and goes out in the encoding its declaration names.
bool IsXmlForm(std::string_view formData);
std::string XmlEscaped(std::string_view text);
// Sites that take XML read UTF-8 unless the declaration names a GBK family encoding; every other
// form follows the site's encoding setting.
bool BodyInGbk(std::string_view formData, bool siteWantsGbk);

// What a form's body is, which decides how values go into it and the Content-Type it carries:
// XML (above); JSON when it begins with "{", or with "[" and then a JSON value other than another
// array ("[标签:内容]" alone is a form of one tag, not JSON); every other form is name=value pairs
// sent as application/x-www-form-urlencoded, as the sites' own forms are.
enum class FormKind { Urlencoded, Json, Xml };
FormKind FormKindOf(std::string_view formData);

struct FormEncoding {
    FormKind kind = FormKind::Urlencoded;
    bool gbk = false; // the body goes out in GBK bytes, else UTF-8
};
FormEncoding FormEncodingOf(std::string_view formData, bool siteWantsGbk);

// A value as the form carries it, so that the site's parser gets it back byte for byte: XML text
// in XML; JSON string content in JSON ('"', '\' and control characters escaped, the rest as it
// is); in a url-encoded form the value's bytes in the body's encoding, every byte but A-Z a-z 0-9
// "-" "." as %XX. A space is %20, never "+": PHP and Python both read %20 back as a space and "+"
// in a value as one too, so an article's own "+" must be %2B.
std::string FormValue(std::string_view value, const FormEncoding& form);
std::string JsonEscaped(std::string_view text);

// The header text of a post: "Referer: " + referer, and for an XML or JSON body its Content-Type
// ("text/xml", "application/json"), which then follows the Accept lines in the place the
// transport's own url-encoded line takes.
std::string PublishHeaders(std::string_view referer, const FormEncoding& form);

// What a form may hold about the site itself besides the article: the category's name and the
// account of sites that take it in the form (WordPress's XML-RPC does).
struct SiteTagValues {
    std::string categoryName; // "[标签:栏目名称]"
    std::string user;         // "[标签:用户名]"
    std::string password;     // "[标签:密码]"
};
// Filled before the article's tags, so that an article that holds one of these tags cannot pull
// the password into the post. Values go in as FormValue makes them.
std::string FillSiteTags(std::string_view formData, const SiteTagValues& values, bool siteWantsGbk = false);

// The form data with the six tags substituted in order; each step works on the result of the
// one before, so a value holding a later tag is filled in too where the form carries values as
// they are (XML and JSON; a url-encoded value holds no "[" any more). The title, the article and
// the category ID go in as FormValue makes them; the time tags are the program's own text
// (digits, "-", ":", a space, 年月日时分秒), which no form parser reads specially, and go in as they are.
std::string FillFormData(std::string_view formData, std::string_view title, std::string_view article,
                         std::string_view categoryId, const PublishMoment& moment, bool siteWantsGbk = false);

// Site address + page address, with "[标签:分类栏目id]" in the page address filled in.
std::string PublishAddress(std::string_view siteAddress, std::string_view publishPage, std::string_view categoryId);
// Sites whose module says exactly "GBK" get GBK bytes (unmappable characters become '?'); all
// others get UTF-8.
bool SiteWantsGbk(std::string_view siteEncoding);
std::string PublishBody(std::string_view filledForm, bool gbk);

// What a publish needs besides the task's settings.
struct PublishInput {
    std::string title;
    std::string article; // the finished article, HTML
    // Posts a title the task's publish record shows as already published; the user asked for it.
    bool force = false;
};

// Posts the article to the task's site once, with the form, category and account of task.site
// (the publisher reads no settings file), and judges the answer by the markers. Returns the lines for the posting log,
// each ending in "\r\n". With no success marker the log says so ("没有判断内容") and then counts
// any answer at all as success: an empty answer means the site could not be reached. A failed
// post's line is preceded by one that says why: the connection was refused, the host name is not
// known, a time-out, the site's HTTP status, a failure marker found or the success marker missing.
// The answer is read by the site's encoding setting where it does not declare its charset.
//
// Every post leaves an entry in the task's publish record (publish_record.h), and a title the
// record shows as published with success is not posted again unless input.force says so.
std::string Publish(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                    const PublishClock& clock = CurrentPublishMoment, const HttpLimits& limits = {});

// The same post, with the verdict the log lines tell, for callers that act on it.
struct PublishOutcome {
    std::string log;
    bool succeeded = false;
    // The task has no site address or no publishing page: nothing was sent anywhere.
    bool siteNotSetUp = false;
    // The task has published this title with success before and the input did not force a post:
    // nothing was sent. Ask the user, and publish again with force.
    bool alreadyPublished = false;
    // The post has its entry in the task's publish record. When false after a post, the log
    // names the file that could not be written.
    bool recorded = false;
    // The site is down: nothing of the post reached it (the connection was refused or never
    // made), or its host or gateway answered 502 or 503.
    bool siteUnreachable = false;
};

// Why a post went no further than a redirect (HttpFailure::RedirectNotFollowed), naming where it
// led without the account an address may hold: "网站把发布转向了另一个网站：<address>，表单没有发过去"
// or, for https to http on the same host, "...转向了不加密的地址：<address>...". No line end.
std::string RedirectNotFollowedText(std::string_view postAddress, std::string_view target);

// The log line of a post that was not sent because the task's site is not set up.
// The line before the failure of a post whose answer never came whole: the site went silent,
// dripped past the time-outs or broke the connection off.
inline constexpr std::string_view kAnswerCutShortLog = "网站的回答没有完整收到（超时或连接中断），按发送失败处理\r\n";
inline constexpr std::string_view kSiteNotSetUpLog = "网站尚未设置：请在“后台发布设置”中填写网站地址和发布页面\r\n";
// The log line of a title that was not posted again: "已发布过：<title>，没有再次发布".
std::string AlreadyPublishedLog(std::string_view title);
PublishOutcome PublishArticle(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                              const PublishClock& clock = CurrentPublishMoment, const HttpLimits& limits = {});

} // namespace zendra
