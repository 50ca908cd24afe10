#pragma once

#include "publish/modules.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <filesystem>
#include <string>

namespace zendra::test_support {

// A task set up for the whole road of one article: every switch on, the rule abc → xyz, two
// keywords and two links per article, three image addresses and two pictures per article, and
// auto-publish to siteOrigin (UTF-8 form, cookie sid=1, category 7, success marker 发布成功,
// failure marker 错误).
inline void WriteRoadTask(const RunDirectory& run, const std::string& task, const std::string& siteOrigin)
{
    std::filesystem::create_directories(*run.taskFolder(task));
    const auto file = [&](std::string_view name) { return *run.taskFile(task, name); };
    for (const char* name : {"记录选择.txt", "记录选择1.txt", "记录选择2.txt", "记录选择3.txt"}) {
        WriteFlagFile(file(name), true);
    }
    WriteValueFile(file("插入关键词.txt"), "2");
    WriteValueFile(file("插入图片.txt"), "2");
    WritePairListFile(file("关键词.txt"),
                      {{"http://k.example.com/a.html", "网站优化"}, {"http://k.example.com/b.html", "关键词排名"}});
    WritePairListFile(file("替换内容.txt"), {{"abc", "xyz"}});
    WriteLineListFile(file("图片链接地址.txt"),
                      {"http://img.example.com/1.jpg", "http://img.example.com/2.jpg", "http://img.example.com/3.jpg"});
    SitePublishSettings site;
    site.encodingText = "utf8";
    site.siteAddress = siteOrigin;
    site.cookie = "sid=1";
    site.categoryId = "7";
    site.module.publishPage = "/post.php?fid=[标签:分类栏目id]";
    site.module.publishReferrer = "/new.php";
    site.module.formData = "title=[标签:标题]&body=[标签:内容]&fid=[标签:栏目id]";
    site.module.successMarker = "发布成功";
    site.module.failureMarker = "错误";
    SaveSitePublishSettings(run, task, site);
}

// The answer of a site page, UTF-8.
inline std::string SiteAnswer(std::string_view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

} // namespace zendra::test_support
