#include "publish/ready_modules.h"

#include "store/profile.h"

#include <algorithm>
#include <filesystem>

namespace zendra {

namespace {

// The module list file remembers which ready modules it was given, in a section of its own.
constexpr std::string_view kProvidedKey = "预置模块";

// WordPress's XML-RPC interface: metaWeblog.newPost(blog, user, password, post, publish). It
// answers a <params> block with the new post's number, or a <fault> (a wrong password, a user
// who may not post). Categories go by name. The call is one line: the form data is sent as
// stored, and a stored line break would become "||" between the elements.
ModuleFields wordPress()
{
    ModuleFields m;
    // The category widget of the front page: <li class="cat-item cat-item-3"><a href="…">新闻</a>
    m.listPage = "/";
    m.listReferrer = "/";
    m.regionStart = "<body";
    m.regionEnd = "</body>";
    m.categoryPattern = "cat-item-[栏目ID][\"\\s][^>]*><a [^>]*>[栏目名称]</a>";
    m.formData = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<methodCall><methodName>metaWeblog.newPost</methodName><params>"
                 "<param><value><string>1</string></value></param>"
                 "<param><value><string>[标签:用户名]</string></value></param>"
                 "<param><value><string>[标签:密码]</string></value></param>"
                 "<param><value><struct>"
                 "<member><name>title</name><value><string>[标签:标题]</string></value></member>"
                 "<member><name>description</name><value><string>[标签:内容]</string></value></member>"
                 "<member><name>categories</name><value><array><data>"
                 "<value><string>[标签:栏目名称]</string></value></data></array></value></member>"
                 "</struct></value></param>"
                 "<param><value><boolean>1</boolean></value></param>"
                 "</params></methodCall>";
    m.publishPage = "/xmlrpc.php";
    m.publishReferrer = "/";
    m.successMarker = "<params>";
    m.failureMarker = "<fault>";
    return m;
}

} // namespace

const std::vector<ReadyModule>& ReadyModules()
{
    static const std::vector<ReadyModule> modules{{"WordPress", wordPress()}};
    return modules;
}

bool ProvideReadyModules(const RunDirectory& run)
{
    const std::filesystem::path listFile = run.moduleNameList();
    std::vector<std::string> provided = ParseModuleNames(ReadProfileValue(listFile, kProvidedKey));
    std::vector<std::string> names = ReadModuleNames(run);
    bool changed = false;
    bool ok = true;
    for (const ReadyModule& ready : ReadyModules()) {
        if (ModuleNameTaken(provided, ready.name)) {
            continue;
        }
        const std::optional<std::filesystem::path> file = run.moduleFile(ready.name);
        std::error_code error;
        const bool usersOwn = ModuleNameTaken(names, ready.name) || (file && std::filesystem::exists(*file, error));
        if (!usersOwn) {
            if (!SaveModule(run, ready.name, ready.fields)) {
                // Tried again next time.
                ok = false;
                continue;
            }
            names.push_back(ready.name);
        }
        provided.push_back(ready.name);
        changed = true;
    }
    if (changed) {
        ok = WriteModuleNames(run, names) && WriteProfileValue(listFile, kProvidedKey, FormatModuleNames(provided)) &&
             ok;
    }
    return ok;
}

} // namespace zendra
