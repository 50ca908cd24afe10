#include "publish/publisher.h"

#include "publish/modules.h"
#include "store/profile.h"
#include "text/ascii.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <ctime>

namespace zendra {

PublishMoment PublishMomentAt(std::chrono::system_clock::time_point when)
{
    PublishMoment moment;
    moment.millisecondsSinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    moment.year = local.tm_year + 1900;
    moment.month = local.tm_mon + 1;
    moment.day = local.tm_mday;
    moment.hour = local.tm_hour;
    moment.minute = local.tm_min;
    moment.second = local.tm_sec;
    return moment;
}

PublishMoment CurrentPublishMoment()
{
    return PublishMomentAt(std::chrono::system_clock::now());
}

std::string ZeroPad(long long number, int width)
{
    std::string digits = std::to_string(number);
    const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    if (digits.size() < w) {
        digits.insert(0, w - digits.size(), '0');
    } else if (digits.size() > w) {
        digits.erase(0, digits.size() - w);
    }
    return digits;
}

std::string ScriptTimestamp(const PublishMoment& moment)
{
    return std::to_string(moment.millisecondsSinceEpoch);
}

std::string DateTimeText(const PublishMoment& moment)
{
    return ZeroPad(moment.year, 4) + "-" + ZeroPad(moment.month, 2) + "-" + ZeroPad(moment.day, 2) + " " +
           ZeroPad(moment.hour, 2) + ":" + ZeroPad(moment.minute, 2) + ":" + ZeroPad(moment.second, 2);
}

std::string ChineseDateTimeText(const PublishMoment& moment)
{
    return std::to_string(moment.year) + "年" + std::to_string(moment.month) + "月" + std::to_string(moment.day) +
           "日" + std::to_string(moment.hour) + "时" + std::to_string(moment.minute) + "分" +
           std::to_string(moment.second) + "秒";
}

bool IsXmlForm(std::string_view formData)
{
    return Trim(formData, " \t\r\n").starts_with("<?xml");
}

std::string XmlEscaped(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool BodyInGbk(std::string_view formData, bool siteWantsGbk)
{
    if (!IsXmlForm(formData)) {
        return siteWantsGbk;
    }
    const std::string_view declaration = formData.substr(0, formData.find("?>"));
    std::string encoding = AsciiLower(TextBetween(declaration, "encoding=\"", "\""));
    if (encoding.empty()) {
        encoding = AsciiLower(TextBetween(declaration, "encoding='", "'"));
    }
    return encoding == "gbk" || encoding == "gb2312" || encoding == "gb18030";
}

std::string FillSiteTags(std::string_view formData, const SiteTagValues& values)
{
    const bool xml = IsXmlForm(formData);
    const auto value = [xml](std::string_view v) { return xml ? XmlEscaped(v) : std::string(v); };
    std::string form = ReplaceAll(formData, "[标签:用户名]", value(values.user));
    form = ReplaceAll(form, "[标签:密码]", value(values.password));
    return ReplaceAll(form, "[标签:栏目名称]", value(values.categoryName));
}

std::string FillFormData(std::string_view formData, std::string_view title, std::string_view article,
                         std::string_view categoryId, const PublishMoment& moment)
{
    const bool xml = IsXmlForm(formData);
    const auto value = [xml](std::string_view v) { return xml ? XmlEscaped(v) : std::string(v); };
    std::string form = ReplaceAll(formData, "[标签:标题]", value(title));
    form = ReplaceAll(form, "[标签:内容]", value(article));
    form = ReplaceAll(form, "[标签:栏目id]", value(categoryId));
    form = ReplaceAll(form, "[系统时间戳]", ScriptTimestamp(moment));
    form = ReplaceAll(form, "[系统时间戳:时间]", ChineseDateTimeText(moment));
    return ReplaceAll(form, "[系统时间转化:yyyy-MM-dd]", DateTimeText(moment));
}

std::string PublishAddress(std::string_view siteAddress, std::string_view publishPage, std::string_view categoryId)
{
    return std::string(siteAddress) + ReplaceAll(publishPage, "[标签:分类栏目id]", categoryId);
}

bool SiteWantsGbk(std::string_view siteEncoding)
{
    return siteEncoding == kEncodingGbk;
}

std::string PublishBody(std::string_view filledForm, bool gbk)
{
    return gbk ? Utf8BytesToGbkBytes(filledForm) : std::string(filledForm);
}

PublishOutcome PublishArticle(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                              const PublishClock& clock, const HttpLimits& limits)
{
    // Without an address the post would go to a host named after the publishing page, or to none.
    if (task.siteAddress.empty() || task.publishPage.empty()) {
        return {std::string(kSiteNotSetUpLog), false, true};
    }
    const bool gbk = SiteWantsGbk(task.siteEncoding);
    // The form data is stored with its line breaks as "||" and is sent that way.
    std::string formData;
    SiteTagValues siteValues;
    if (IsSafeFileName(task.taskName)) {
        const SitePublishSettings saved = ReadSitePublishSettings(run, task.taskName);
        formData = EncodeProfileLines(saved.module.formData);
        siteValues = {saved.categoryName, saved.user, saved.password};
    }
    const std::string filled =
        FillFormData(FillSiteTags(formData, siteValues), input.title, input.article, task.categoryId, clock());
    const std::string address = PublishAddress(task.siteAddress, task.publishPage, task.categoryId);
    std::string headers = "Referer: " + task.siteAddress + task.referrer;
    if (IsXmlForm(formData)) {
        headers += "\r\nContent-Type: text/xml";
    }
    std::string cookie = task.cookie;
    const std::string body = PublishBody(filled, BodyInGbk(formData, gbk));
    const std::string answer = HttpRequest(address, HttpMethod::Post, &cookie, &headers, body, limits);

    const std::string& site = task.siteAddress;
    if (!task.failureMarker.empty() && answer.find(task.failureMarker) != std::string::npos) {
        return {site + (gbk ? "  发送失败\r\n" : "发送失败\r\n"), false};
    }
    std::string log;
    bool succeeded = false;
    if (task.successMarker.empty()) {
        log = "没有判断内容\r\n";
        succeeded = !answer.empty();
    } else {
        succeeded = answer.find(task.successMarker) != std::string::npos;
    }
    log += site + (succeeded ? "  发送成功\r\n" : "  发送失败\r\n");
    return {log, succeeded};
}

std::string Publish(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                    const PublishClock& clock, const HttpLimits& limits)
{
    return PublishArticle(run, task, input, clock, limits).log;
}

} // namespace zendra
