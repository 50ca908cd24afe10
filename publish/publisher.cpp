#include "publish/publisher.h"

#include "net/url_helpers.h"
#include "store/profile.h"
#include "store/publish_record.h"
#include "store/site_publish_settings.h"
#include "text/ascii.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace zendra {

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

FormKind FormKindOf(std::string_view formData)
{
    if (IsXmlForm(formData)) {
        return FormKind::Xml;
    }
    const std::string_view data = Trim(formData, " \t\r\n");
    if (data.starts_with('{')) {
        return FormKind::Json;
    }
    if (data.starts_with('[')) {
        const std::string_view rest = Trim(data.substr(1), " \t\r\n");
        if (!rest.empty() && std::string_view("{\"]-0123456789").find(rest.front()) != std::string_view::npos) {
            return FormKind::Json;
        }
    }
    return FormKind::Urlencoded;
}

FormEncoding FormEncodingOf(std::string_view formData, bool siteWantsGbk)
{
    return {FormKindOf(formData), BodyInGbk(formData, siteWantsGbk)};
}

std::string JsonEscaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            if (byte < 0x20) {
                escaped += "\\u00";
                escaped += kHex[byte >> 4];
                escaped += kHex[byte & 0x0F];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string FormValue(std::string_view value, const FormEncoding& form)
{
    switch (form.kind) {
    case FormKind::Xml:
        return XmlEscaped(value);
    case FormKind::Json:
        return JsonEscaped(value);
    case FormKind::Urlencoded:
        break;
    }
    return PercentEncode(form.gbk ? Utf8BytesToGbkBytes(value) : std::string(value));
}

std::string PublishHeaders(std::string_view referer, const FormEncoding& form)
{
    std::string headers = "Referer: " + std::string(referer);
    switch (form.kind) {
    case FormKind::Urlencoded:
        break;
    case FormKind::Xml:
        headers += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: text/xml";
        break;
    case FormKind::Json:
        headers += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: application/json";
        if (form.gbk) {
            headers += "; charset=GBK";
        }
        break;
    }
    return headers;
}

std::string FillSiteTags(std::string_view formData, const SiteTagValues& values, bool siteWantsGbk)
{
    const FormEncoding form = FormEncodingOf(formData, siteWantsGbk);
    std::string filled = ReplaceAll(formData, "[标签:用户名]", FormValue(values.user, form));
    filled = ReplaceAll(filled, "[标签:密码]", FormValue(values.password, form));
    return ReplaceAll(filled, "[标签:栏目名称]", FormValue(values.categoryName, form));
}

std::string FillFormData(std::string_view formData, std::string_view title, std::string_view article,
                         std::string_view categoryId, const PublishMoment& moment, bool siteWantsGbk)
{
    const FormEncoding form = FormEncodingOf(formData, siteWantsGbk);
    std::string filled = ReplaceAll(formData, "[标签:标题]", FormValue(title, form));
    filled = ReplaceAll(filled, "[标签:内容]", FormValue(article, form));
    filled = ReplaceAll(filled, "[标签:栏目id]", FormValue(categoryId, form));
    filled = ReplaceAll(filled, "[系统时间戳]", ScriptTimestamp(moment));
    filled = ReplaceAll(filled, "[系统时间戳:时间]", ChineseDateTimeText(moment));
    return ReplaceAll(filled, "[系统时间转化:yyyy-MM-dd]", DateTimeText(moment));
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

std::string AlreadyPublishedLog(std::string_view title)
{
    return "已发布过：" + std::string(title) + "，没有再次发布\r\n";
}

std::string RedirectNotFollowedText(std::string_view postAddress, std::string_view target)
{
    const bool downgraded = UrlHost(target) == UrlHost(postAddress) &&
                            StartsWithIgnoringAsciiCase(postAddress, "https") &&
                            !StartsWithIgnoringAsciiCase(target, "https");
    return std::string(downgraded ? "网站把发布转向了不加密的地址：" : "网站把发布转向了另一个网站：") +
           AddressWithoutAccount(target) + "，表单没有发过去";
}

namespace {

// A site's answer may echo what it was sent (an error page repeating the form), and an address may
// hold an account; what the login consists of never goes into the publish record. Cookie values
// under four bytes are flags such as "1", not credentials, and masking them would garble the
// answer; a password is masked whatever its length.
class SecretMask {
public:
    // The password as typed and as the form carried it (escaped or percent-encoded), since a site
    // may echo either.
    void addPassword(std::string_view password, const FormEncoding& form)
    {
        add(password);
        add(FormValue(password, form));
    }

    void addCookie(std::string_view cookie)
    {
        constexpr std::size_t kShortestCredential = 4;
        for (const std::string_view item : SplitAt(cookie, ";")) {
            const std::size_t equals = item.find('=');
            const std::string_view value = Trim(equals == std::string_view::npos ? item : item.substr(equals + 1));
            if (value.size() >= kShortestCredential) {
                add(value);
            }
        }
    }

    std::string applied(std::string_view text) const
    {
        std::string masked(text);
        for (const std::string& secret : m_secrets) {
            masked = ReplaceAll(masked, secret, "***");
        }
        return masked;
    }

private:
    void add(std::string_view secret)
    {
        if (!secret.empty()) {
            m_secrets.emplace_back(secret);
        }
    }

    std::vector<std::string> m_secrets;
};

// Why nothing whole came back, for the line before "发送失败": fixed texts only, since the
// transport's own messages can hold the address, and an address can hold an account; the one
// address named, a redirect's, goes through the mask.
std::string unansweredCause(const HttpAnswer& exchange, std::string_view address, const SecretMask& mask)
{
    switch (exchange.failure) {
    case HttpFailure::RedirectNotFollowed:
        return mask.applied(RedirectNotFollowedText(address, exchange.refusedRedirect)) + "，按发送失败处理\r\n";
    case HttpFailure::NameNotFound:
        return "无法连接网站：找不到网站的服务器（请检查网站地址）\r\n";
    case HttpFailure::Refused:
        return "无法连接网站：连接被拒绝（网站没有运行，或地址、端口不对）\r\n";
    case HttpFailure::Unreachable:
        return "无法连接网站：网络不通\r\n";
    case HttpFailure::ConnectTimedOut:
        return "无法连接网站：连接超时\r\n";
    case HttpFailure::Tls:
        return "无法连接网站：加密连接失败（证书无效或无法验证）\r\n";
    case HttpFailure::TooManyRedirects:
        return "网站转向的次数超过上限，按发送失败处理\r\n";
    case HttpFailure::Stopped:
        return "已停止，按发送失败处理\r\n";
    case HttpFailure::NotMade:
        return "没有发送：网站地址或发布页面地址无效\r\n";
    case HttpFailure::TimedOut:
        // Something of the post may have reached the site: what it did is unknown.
        return exchange.sent ? std::string(kAnswerCutShortLog) : "无法连接网站：连接超时\r\n";
    case HttpFailure::BrokenOff:
        return exchange.sent ? std::string(kAnswerCutShortLog) : "无法连接网站：连接中断\r\n";
    case HttpFailure::None:
        break;
    }
    return {};
}

// Why a whole answer counts as a failure. The markers are the task's own texts, no secret.
std::string answeredCause(const TaskSettings& task, const HttpAnswer& exchange)
{
    // Sites put their error pages under 4xx and 5xx; the status says more than a missing marker.
    if (exchange.status >= 400) {
        return "网站回答 HTTP " + std::to_string(exchange.status) + "\r\n";
    }
    if (task.site.module.successMarker.empty()) {
        return "网站的回答是空的\r\n";
    }
    return "网站的回答中没有成功标识“" + task.site.module.successMarker + "”\r\n";
}

// The verdict on the site's answer, by the task's markers, with its log lines. An answer that
// broke off, or that a time-out cut short, is a failure whatever part of it came: without its
// end there is no telling what the site did.
PublishOutcome judgedAnswer(const TaskSettings& task, std::string_view address, const HttpAnswer& exchange, bool gbk,
                            const SecretMask& mask)
{
    PublishOutcome outcome;
    const std::string& site = task.site.siteAddress;
    const std::string_view answer = exchange.text;
    if (!task.site.module.failureMarker.empty() &&
        answer.find(task.site.module.failureMarker) != std::string_view::npos) {
        outcome.log = "网站的回答中有失败标识“" + task.site.module.failureMarker + "”\r\n";
        outcome.log += site + (gbk ? "  发送失败\r\n" : "发送失败\r\n");
        return outcome;
    }
    if (task.site.module.successMarker.empty()) {
        outcome.log = "没有判断内容\r\n";
        outcome.succeeded = !answer.empty();
    } else {
        outcome.succeeded = answer.find(task.site.module.successMarker) != std::string_view::npos;
    }
    if (!exchange.complete) {
        outcome.log += unansweredCause(exchange, address, mask);
        outcome.succeeded = false;
    } else if (!outcome.succeeded) {
        outcome.log += answeredCause(task, exchange);
    }
    outcome.log += site + (outcome.succeeded ? "  发送成功\r\n" : "  发送失败\r\n");
    return outcome;
}

} // namespace

PublishOutcome PublishArticle(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                              const PublishClock& clock, const HttpLimits& limits)
{
    // Without an address the post would go to a host named after the publishing page, or to none.
    if (task.site.siteAddress.empty() || task.site.module.publishPage.empty()) {
        PublishOutcome outcome;
        outcome.log = kSiteNotSetUpLog;
        outcome.siteNotSetUp = true;
        return outcome;
    }
    // Held from the look-up until the entry is written, so that a second program posting the same
    // title waits and then finds it published.
    const PublishRecordLock lock(run, task.taskName, limits.stop);
    if (!lock.held() && limits.stop.stop_requested()) {
        PublishOutcome outcome;
        outcome.log = "已停止，没有发布\r\n";
        return outcome;
    }
    if (!input.force && PublishedBefore(run, task.taskName, input.title)) {
        PublishOutcome outcome;
        outcome.log = AlreadyPublishedLog(input.title);
        outcome.alreadyPublished = true;
        return outcome;
    }

    const bool gbk = SiteWantsGbk(task.site.encodingText);
    // The form data is stored with its line breaks as "||" and is sent that way.
    const std::string formData = EncodeProfileLines(task.site.module.formData);
    const SiteTagValues siteValues{task.site.categoryName, task.site.user, task.site.password};
    const FormEncoding form = FormEncodingOf(formData, gbk);
    const PublishMoment moment = clock();
    const std::string filled = FillFormData(FillSiteTags(formData, siteValues, gbk), input.title, input.article,
                                            task.site.categoryId, moment, gbk);
    const std::string address =
        PublishAddress(task.site.siteAddress, task.site.module.publishPage, task.site.categoryId);
    std::string headers = PublishHeaders(task.site.siteAddress + task.site.module.publishReferrer, form);
    std::string cookie = task.site.cookie;
    const std::string body = PublishBody(filled, form.gbk);
    // A site that takes its XML in UTF-8 answers in UTF-8 whatever the encoding box says.
    const HttpAnswer exchange = HttpExchange(address, HttpMethod::Post, &cookie, &headers, body, limits,
                                             form.gbk ? SiteCharset::Gbk : SiteCharset::Utf8);
    const std::string& answer = exchange.text;

    SecretMask mask;
    mask.addPassword(siteValues.password, form);
    mask.addCookie(task.site.cookie);
    mask.addCookie(cookie);
    PublishOutcome outcome = judgedAnswer(task, address, exchange, gbk, mask);
    // 502 and 503 are what a gateway or a host says while the site behind it is down.
    outcome.siteUnreachable =
        !exchange.sent || (!outcome.succeeded && (exchange.status == 502 || exchange.status == 503));
    const PublishRecordEntry entry{DateTimeText(moment),
                                   std::string(outcome.succeeded ? kVerdictSucceeded : kVerdictFailed), input.title,
                                   mask.applied(AddressWithoutAccount(address)), mask.applied(answer)};
    outcome.recorded = AppendPublishRecord(run, task.taskName, entry);
    if (!outcome.recorded && !task.taskName.empty()) {
        const std::optional<std::filesystem::path> file = PublishRecordFile(run, task.taskName);
        outcome.log += "发布记录无法写入：" + (file ? PathToUtf8(*file) : task.taskName) + "\r\n";
    }
    return outcome;
}

std::string Publish(const RunDirectory& run, const TaskSettings& task, const PublishInput& input,
                    const PublishClock& clock, const HttpLimits& limits)
{
    return PublishArticle(run, task, input, clock, limits).log;
}

} // namespace zendra
