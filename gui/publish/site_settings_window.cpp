#include "gui/publish/site_settings_window.h"

#include "gui/publish/cookie_capture_window.h"
#include "gui/publish/module_editor_window.h"
#include "gui/publish/module_name_dialog.h"
#include "gui/publish/publish_test_window.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/no_task_cover.h"
#include "gui/widgets/pair_list_view.h"
#include "publish/categories.h"
#include "publish/ready_modules.h"
#include "store/task_settings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The four fields that may hold several lines travel through the window with "\r\n"; a plain
// text box shows them as lines and gives them back with "\n".
QString multiLineText(const std::string& crlfText)
{
    return Qs(crlfText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The reverse of multiLineText(): "a\nb" in the box is handed on as "a\r\nb". The replacement
// works on the copy that toPlainText() returns, so the box itself does not change.
std::string crlfText(const QPlainTextEdit* box)
{
    return utf8(box->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

QGroupBox* group(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h)
{
    auto* box = Place<QGroupBox>(parent, name, x, y, w, h);
    box->setTitle(QString::fromUtf8(caption));
    return box;
}

} // namespace

SiteSettingsWindow::SiteSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_taskName(std::move(taskName))
{
    setWindowTitle(QStringLiteral("网站发布设置"));
    // A little taller than the controls' first layout: the account row needs its own line below
    // "保存配置" and a margin above the bottom edge.
    setFixedSize(392, 392);
    buildControls();
    if (m_taskName.empty()) {
        // Nothing read, so the window never counts as loaded and closing it writes nothing.
        ui::CoverForNoTask(this);
        return;
    }
    load();
}

SiteSettingsWindow::~SiteSettingsWindow() = default;

void SiteSettingsWindow::buildControls()
{
    auto* moduleGroup = group(this, "分组框1", "发布模块选择", 6, 8, 119, 40);
    m_modules = Place<QComboBox>(moduleGroup, "任务名组合框1", 4, 15, 112, 20);
    auto* newModule = PlaceButton(this, "新建模块按钮6", "新建", 126, 19, 42, 26);
    auto* editModule = PlaceButton(this, "编辑模块按钮1", "编辑模块", 172, 19, 60, 26);
    auto* deleteModule = PlaceButton(this, "删除模块按钮7", "删除模块", 234, 19, 60, 26);
    auto* encodingGroup = group(this, "分组框2", "编码设置", 296, 7, 85, 41);
    m_encoding = Place<QComboBox>(encodingGroup, "编码组合框2", 2, 15, 75, 20);
    m_encoding->addItems({Qs(kEncodingGbk), Qs(kEncodingUtf8)});

    auto* addressGroup = group(this, "分组框3", "", 6, 52, 376, 48);
    PlaceLabel(addressGroup, "标签1", "网站地址：", 10, 12, 80, 29);
    m_siteAddress = Place<QLineEdit>(addressGroup, "网站地址编辑框1", 95, 12, 271, 29);
    m_siteAddress->setPlaceholderText(QStringLiteral("http://www.example.com"));
    auto* browserLogin = PlaceButton(this, "浏览器登陆按钮", "点击通过浏览器登录", 112, 101, 128, 24);

    auto* cookieGroup = group(this, "分组框4", "cookie信息", 6, 125, 376, 112);
    m_cookie = Place<QPlainTextEdit>(cookieGroup, "cookie编辑框2", 6, 16, 364, 88);

    m_fetchCategories = PlaceButton(this, "获取栏目id列表按钮", "获取栏目id列表", 9, 240, 112, 24);
    m_categories = Place<QComboBox>(this, "获取栏目id列表组合框3", 131, 243, 144, 20);

    auto* categoryGroup = group(this, "分组框5", "设置发送栏目，可手动填写 ", 8, 269, 376, 51);
    PlaceLabel(categoryGroup, "标签2", "栏目ID：", 15, 18, 47, 24);
    m_categoryId = Place<QLineEdit>(categoryGroup, "id编辑框3", 66, 18, 104, 25);
    // The name label sits in the window over the group; the box inside it.
    m_categoryName = Place<QLineEdit>(categoryGroup, "栏目名称编辑框4", 256, 17, 104, 26);
    PlaceLabel(this, "标签3", "栏目名称：", 198, 288, 60, 24);

    auto* test = PlaceButton(this, "测试配置按钮", "测试配置", 200, 321, 80, 23);
    auto* save = PlaceButton(this, "保存任务按钮", "保存配置", 288, 320, 80, 24);

    // Sites that take the account in the form itself (WordPress's XML-RPC) need it here; the
    // module's form holds "[标签:用户名]" and "[标签:密码]" where it goes.
    const QString accountTip = QStringLiteral("模块表单中的[标签:用户名]和[标签:密码]（如WordPress模块）");
    PlaceLabel(this, "账号标签", "网站账号：", 15, 356, 60, 22)->setToolTip(accountTip);
    m_user = Place<QLineEdit>(this, "账号编辑框", 76, 356, 122, 22);
    m_user->setToolTip(accountTip);
    PlaceLabel(this, "密码标签", "密码：", 206, 356, 40, 22)->setToolTip(accountTip);
    m_password = Place<QLineEdit>(this, "密码编辑框", 246, 356, 130, 22);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setToolTip(accountTip);

    buildModuleFields();
    m_buttons = {newModule, editModule, deleteModule, browserLogin, m_fetchCategories, test, save};

    connect(m_modules, &QComboBox::currentIndexChanged, this, [this] { loadModuleFields(); });
    connect(newModule, &QPushButton::clicked, this, &SiteSettingsWindow::newModule);
    connect(editModule, &QPushButton::clicked, this, &SiteSettingsWindow::editModule);
    connect(deleteModule, &QPushButton::clicked, this, &SiteSettingsWindow::deleteModule);
    connect(browserLogin, &QPushButton::clicked, this, &SiteSettingsWindow::captureCookie);
    connect(m_fetchCategories, &QPushButton::clicked, this, &SiteSettingsWindow::fetchCategories);
    connect(m_categories, &QComboBox::currentIndexChanged, this, &SiteSettingsWindow::categoryChosen);
    connect(test, &QPushButton::clicked, this, &SiteSettingsWindow::testPost);
    connect(save, &QPushButton::clicked, this, &SiteSettingsWindow::save);
}

void SiteSettingsWindow::buildModuleFields()
{
    // The selected module's fields are held in controls nobody sees: Save copies them, the
    // category list and the test post use them.
    auto* hidden = new QWidget(this);
    hidden->setObjectName(QStringLiteral("模块字段"));
    hidden->hide();
    const auto line = [hidden](const char* name) { return Place<QLineEdit>(hidden, name, 0, 0, 10, 10); };
    // These four need a QPlainTextEdit because a QLineEdit holds a single line. Position and size
    // do not matter for either kind, as children of a hidden widget are not shown.
    const auto lines = [hidden](const char* name) { return Place<QPlainTextEdit>(hidden, name, 0, 0, 10, 10); };
    m_fields.listPage = line("栏目页面编辑框1");
    m_fields.listReferrer = line("栏目页来源地址编辑框2");
    m_fields.regionStart = lines("栏目开始区域超级编辑框");
    m_fields.regionEnd = lines("栏目结束区域超级编辑框");
    m_fields.categoryPattern = lines("栏目名称及ID格式超级编辑框");
    m_fields.formData = lines("数据包设置超级编辑框1");
    m_fields.publishPage = line("发表页面编辑框2");
    m_fields.publishReferrer = line("发布来源地址编辑框1");
    m_fields.successMarker = line("成功标识编辑框");
    m_fields.failureMarker = line("失败标识编辑框");
}

void SiteSettingsWindow::load()
{
    for (QPushButton* button : m_buttons) {
        button->setEnabled(false);
    }
    m_work.start([this, run = m_run, task = m_taskName](std::stop_token) {
        Loaded loaded;
        // The modules that come with the program join the list the first time, before it is read.
        loaded.readyModulesWritten = ProvideReadyModules(run);
        loaded.saved = ReadSitePublishSettings(run, task);
        loaded.names = ReadModuleNames(run);
        // The task keeps the module by its place in the list.
        const int index = loaded.saved.moduleIndex;
        if (index >= 0 && static_cast<std::size_t>(index) < loaded.names.size()) {
            loaded.fields = LoadModuleFields(run, loaded.names[static_cast<std::size_t>(index)]);
        }
        ui::PostToUi(this, [this, loaded = std::move(loaded)] { showLoaded(loaded); });
    });
}

void SiteSettingsWindow::showLoaded(const Loaded& loaded)
{
    const SitePublishSettings& saved = loaded.saved;
    {
        // The fields were read with the list, not once per item.
        const QSignalBlocker blocker(m_modules);
        for (const std::string& name : loaded.names) {
            m_modules->addItem(Qs(name));
        }
        // A place past the end selects none.
        m_modules->setCurrentIndex(saved.moduleIndex < m_modules->count() ? saved.moduleIndex : -1);
    }
    m_siteAddress->setText(Qs(saved.siteAddress));
    m_cookie->setPlainText(Qs(saved.cookie));
    m_categoryId->setText(Qs(saved.categoryId));
    m_categoryName->setText(Qs(saved.categoryName));
    m_user->setText(Qs(saved.user));
    m_password->setText(Qs(saved.password));
    m_encoding->setCurrentIndex(saved.encodingIndex < m_encoding->count() ? saved.encodingIndex : -1);
    showModuleFields(m_modules->currentIndex() < 0 ? ModuleFields{} : loaded.fields);
    for (QPushButton* button : m_buttons) {
        button->setEnabled(true);
    }
    m_loaded = true;
    if (!loaded.readyModulesWritten) {
        reportWriteFailure(m_run.moduleNameList());
    }
}

QString SiteSettingsWindow::selectedModule() const
{
    return m_modules->currentIndex() < 0 ? QString() : m_modules->currentText();
}

void SiteSettingsWindow::loadModuleFields()
{
    if (!m_loaded) {
        return;
    }
    const QString name = selectedModule();
    showModuleFields(name.isEmpty() ? ModuleFields{} : LoadModuleFields(m_run, utf8(name)));
}

// Counterpart of moduleFields(): the four fields that go through multiLineText() here must go
// through crlfText() there, and a field added to one method has to be added to the other.
void SiteSettingsWindow::showModuleFields(const ModuleFields& m)
{
    m_fields.listPage->setText(Qs(m.listPage));
    m_fields.listReferrer->setText(Qs(m.listReferrer));
    m_fields.regionStart->setPlainText(multiLineText(m.regionStart));
    m_fields.regionEnd->setPlainText(multiLineText(m.regionEnd));
    m_fields.categoryPattern->setPlainText(multiLineText(m.categoryPattern));
    m_fields.formData->setPlainText(multiLineText(m.formData));
    m_fields.publishPage->setText(Qs(m.publishPage));
    m_fields.publishReferrer->setText(Qs(m.publishReferrer));
    m_fields.successMarker->setText(Qs(m.successMarker));
    m_fields.failureMarker->setText(Qs(m.failureMarker));
}

ModuleFields SiteSettingsWindow::moduleFields() const
{
    ModuleFields m;
    m.listPage = utf8(m_fields.listPage->text());
    m.listReferrer = utf8(m_fields.listReferrer->text());
    m.regionStart = crlfText(m_fields.regionStart);
    m.regionEnd = crlfText(m_fields.regionEnd);
    m.categoryPattern = crlfText(m_fields.categoryPattern);
    m.formData = crlfText(m_fields.formData);
    m.publishPage = utf8(m_fields.publishPage->text());
    m.publishReferrer = utf8(m_fields.publishReferrer->text());
    m.successMarker = utf8(m_fields.successMarker->text());
    m.failureMarker = utf8(m_fields.failureMarker->text());
    return m;
}

// Taken from the box and not from the list file, so names added in this window but not yet written
// are included. The order is that of the box, which has to be kept because a task stores its
// module by position.
std::vector<std::string> SiteSettingsWindow::moduleNames() const
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(m_modules->count()));
    for (int i = 0; i < m_modules->count(); ++i) {
        names.push_back(utf8(m_modules->itemText(i)));
    }
    return names;
}

bool SiteSettingsWindow::moduleNameTaken(const std::string& name) const
{
    return ModuleNameTaken(moduleNames(), name);
}

// open() returns at once, so the dialog lives on the heap and deletes itself when closed. The
// check it is given asks the module box, so a name added earlier in this window already counts as
// taken.
void SiteSettingsWindow::newModule()
{
    auto* dialog = new ModuleNameDialog([this](const std::string& name) { return moduleNameTaken(name); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ModuleNameDialog::nameChosen, this, &SiteSettingsWindow::addModule);
    dialog->open();
}

void SiteSettingsWindow::addModule(const QString& name)
{
    {
        // The new name is listed, not chosen: the module the task uses stays selected (an
        // empty box would otherwise select its first item on its own).
        const QSignalBlocker blocker(m_modules);
        const int selected = m_modules->currentIndex();
        m_modules->addItem(name);
        m_modules->setCurrentIndex(selected);
    }
    // The encoding chosen here is the task's at once, whatever happens to the window.
    const std::optional<std::filesystem::path> file = m_run.taskFile(m_taskName, task_files::kPublishSettings);
    // When there is no path for the task's file, nothing is written and nothing is reported.
    if (file && !WriteTaskEncoding(m_run, m_taskName, utf8(m_encoding->currentText()))) {
        reportWriteFailure(*file);
    }
    // The selection is the same as before, so no signal would refresh the hidden fields; they are
    // read again here.
    loadModuleFields();
}

void SiteSettingsWindow::editModule()
{
    const QString name = selectedModule();
    if (name.isEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请先选择模块名称"));
        return;
    }
    auto* editor = new ModuleEditorWindow(m_run, utf8(name), this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &ModuleEditorWindow::moduleSaved, this, [this] {
        // Emptied first, then read for the module selected at that moment, which
        // loadModuleFields() looks up again instead of relying on the name the editor was opened
        // with.
        showModuleFields({});
        loadModuleFields();
    });
    editor->open();
}

void SiteSettingsWindow::deleteModule()
{
    // Built from the box in its own order, so index means the same entry in names and in the box.
    std::vector<std::string> names = moduleNames();
    const int index = m_modules->currentIndex();
    if (index < 0) {
        // Nothing to delete; the list file is written as it stands, as a delete always does.
        writeModuleNames();
        return;
    }
    // The module's file goes with it, and other tasks may use the module.
    const QString question =
        QStringLiteral("确定要删除模块“%1”吗？模块文件也会删除，用这个模块的其他任务将不能再编辑它。")
            .arg(m_modules->itemText(index));
    if (ui::ShowMessage(this, question, QStringLiteral("删除模块"), ui::Icon::Question, ui::Buttons::OkCancel) !=
        ui::Answer::Ok) {
        return;
    }
    // The result is kept and reported last, so that box and fields already agree when the message
    // appears. The item leaves the box even if the list could not be written; done() writes the
    // list again when the window closes.
    const bool listWritten = DeleteModule(m_run, names, index);
    {
        const QSignalBlocker blocker(m_modules);
        m_modules->removeItem(index);
        // With three modules, deleting one of them selects the first that remains (index 0).
        // Deleting the only one gives -1, and loadModuleFields() then empties the fields.
        m_modules->setCurrentIndex(m_modules->count() > 0 ? 0 : -1);
    }
    // The fields follow the module now shown, so that a Save right away does not copy empty
    // form data into the task.
    loadModuleFields();
    if (!listWritten) {
        reportWriteFailure(m_run.moduleNameList());
    }
}

// Tells the user about a failure itself, so a caller may ignore the result, as deleteModule() and
// done() do.
bool SiteSettingsWindow::writeModuleNames()
{
    if (WriteModuleNames(m_run, moduleNames())) {
        return true;
    }
    reportWriteFailure(m_run.moduleNameList());
    return false;
}

void SiteSettingsWindow::reportWriteFailure(const std::filesystem::path& file)
{
    ui::ShowMessage(this, ui::WriteFailedMessage(PathToUtf8(file)), {}, ui::Icon::Warning);
}

void SiteSettingsWindow::captureCookie()
{
    auto* browser = new CookieCaptureWindow(m_run, this);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    // An accepted cookie replaces the whole text of the box. It becomes part of the task's
    // settings only with Save.
    connect(browser, &CookieCaptureWindow::cookieAccepted, this,
            [this](const QString& cookie) { m_cookie->setPlainText(cookie); });
    browser->open();
}

void SiteSettingsWindow::fetchCategories()
{
    {
        const QSignalBlocker blocker(m_categories);
        m_categories->clear();
    }
    // Stays disabled until showCategories() enables it again, so a second click cannot start
    // another fetch while one is running.
    m_fetchCategories->setEnabled(false);
    // Copied out of the controls here, on the UI thread, because a worker must not touch widgets.
    // What is typed afterwards does not affect the fetch under way.
    CategorySource source{utf8(m_siteAddress->text()), utf8(m_cookie->toPlainText()), moduleFields()};
    m_work.start([this, source = std::move(source)](std::stop_token stop) {
        HttpLimits limits;
        // Lets the transfer be cut short when m_work stops its workers; otherwise destroying the
        // window would have to wait for the site to finish answering.
        limits.stop = stop;
        CategoryList list = FetchCategories(source, limits);
        ui::PostToUi(this, [this, list = std::move(list)] { showCategories(list); });
    });
}

void SiteSettingsWindow::showCategories(const CategoryList& list)
{
    m_fetchCategories->setEnabled(true);
    {
        // Filling the box is not a choice of the user's: the first item is dealt with below.
        const QSignalBlocker blocker(m_categories);
        m_categories->clear();
        QStringList items;
        items.reserve(static_cast<qsizetype>(list.items.size()));
        for (const std::string& item : list.items) {
            items << Qs(item);
        }
        m_categories->addItems(items);
        m_categories->setCurrentIndex(items.isEmpty() ? -1 : 0);
    }
    m_categoryId->setText(Qs(list.id));
    m_categoryName->setText(Qs(list.name));
    if (list.message == kNoCategoriesMessage) {
        // The list page is only a help: a category typed by hand is published all the same.
        ui::ShowMessage(this, Qs(list.message) + QStringLiteral("，可以在“栏目ID”中直接填写栏目编号"));
    } else if (!list.message.empty()) {
        ui::ShowMessage(this, Qs(list.message));
    }
    emit categoriesShown();
}

void SiteSettingsWindow::categoryChosen(int index)
{
    // A combo box reports -1 when it loses its selection, and there is no item text to take apart
    // then.
    if (index < 0) {
        return;
    }
    // Id and name are both worked out from the item's text. If that fails, the message is shown
    // and the two boxes keep what they had.
    const ChosenCategory chosen = ChooseCategory(utf8(m_categories->itemText(index)));
    if (!chosen.ok) {
        ui::ShowMessage(this, Qs(chosen.message));
        return;
    }
    m_categoryId->setText(Qs(chosen.id));
    m_categoryName->setText(Qs(chosen.name));
}

// Takes the publish page and its referrer from the hidden module fields and the rest from the
// visible controls, so unsaved changes are tried as well. templateText and rows are left for the
// test window to set.
PublishTestInput SiteSettingsWindow::testInput() const
{
    PublishTestInput input;
    input.categoryId = utf8(m_categoryId->text());
    input.siteAddress = utf8(m_siteAddress->text());
    input.publishPage = utf8(m_fields.publishPage->text());
    input.publishReferrer = utf8(m_fields.publishReferrer->text());
    input.encodingIndex = m_encoding->currentIndex();
    input.cookie = utf8(m_cookie->toPlainText());
    input.categoryName = utf8(m_categoryName->text());
    input.user = utf8(m_user->text());
    input.password = utf8(m_password->text());
    return input;
}

void SiteSettingsWindow::testPost()
{
    const QString name = selectedModule();
    const std::string formData = name.isEmpty() ? std::string() : ReadModuleFormData(m_run, utf8(name));
    auto* test = new PublishTestWindow(
        formData, [this] { return testInput(); }, this);
    test->setAttribute(Qt::WA_DeleteOnClose);
    test->open();
}

SitePublishSettings SiteSettingsWindow::shownSettings() const
{
    SitePublishSettings s;
    // The encoding is kept both as text and as position. With nothing selected these are an empty
    // string and -1; the module index is -1 in the same way.
    s.encodingText = utf8(m_encoding->currentText());
    s.encodingIndex = m_encoding->currentIndex();
    s.moduleIndex = m_modules->currentIndex();
    s.siteAddress = utf8(m_siteAddress->text());
    s.cookie = utf8(m_cookie->toPlainText());
    s.categoryId = utf8(m_categoryId->text());
    s.categoryName = utf8(m_categoryName->text());
    s.user = utf8(m_user->text());
    s.password = utf8(m_password->text());
    s.module = moduleFields();
    return s;
}

void SiteSettingsWindow::save()
{
    if (!m_loaded) {
        return;
    }
    if (m_taskName.empty()) {
        ui::ShowMessage(this, QStringLiteral("请先选择一个任务后再保存"));
        return;
    }
    if (!IsSafeFileName(m_taskName)) {
        ui::ShowMessage(this, QStringLiteral("这个任务名不能用作文件夹名，无法保存：%1").arg(Qs(m_taskName)), {},
                        ui::Icon::Warning);
        return;
    }
    if (!SaveSitePublishSettings(m_run, m_taskName, shownSettings())) {
        reportWriteFailure(*m_run.taskFile(m_taskName, task_files::kPublishSettings));
        return;
    }
    accept();
    emit reloadRequested();
}

void SiteSettingsWindow::done(int result)
{
    // A module added through the name dialog joins the list only now, however the window closes.
    // A window closed before it read the list has no list to write.
    if (m_loaded) {
        writeModuleNames();
    }
    QDialog::done(result);
}

} // namespace zendra
