#include "gui/publish/module_editor_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::Qs;

const QColor kTagColour(0, 128, 128);

// The tags each box shows in colour when a module is loaded. The post data list holds two tags
// that no menu offers any more; modules written with them still show them. The last three are
// the site's own values (category name and the account of sites that take it in the form).
constexpr std::array<std::string_view, 3> kCategoryTags = {"[栏目ID]", "[栏目名称]", "(*)"};
constexpr std::array<std::string_view, 11> kFormDataTags = {
    "[标签:标题]",       "[标签:内容]",   "[标签:作者]",
    "[标签:关键词]",     "[系统时间戳]",  "[系统时间转化:yyyy-MM-dd]",
    "[系统时间戳:时间]", "[标签:栏目id]", "[标签:栏目名称]",
    "[标签:用户名]",     "[标签:密码]"};
constexpr std::string_view kCategoryIdInAddressTag = "[标签:分类栏目id]";

// A rich box for a one-line field. Its value goes into a profile file line as it is, so a line
// break must never get in: Enter does nothing and pasted line breaks are dropped.
class SingleLineRichBox : public QTextEdit {
public:
    explicit SingleLineRichBox(QWidget* parent) : QTextEdit(parent)
    {
        setLineWrapMode(QTextEdit::NoWrap);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->text();
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        textCursor().insertText(text);
    }
};

QTextEdit* placeRichBox(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* box = Place<QTextEdit>(parent, name, x, y, w, h);
    // The content is plain text; pasted markup would only bring formatting the file cannot keep.
    box->setAcceptRichText(false);
    return box;
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h)
{
    return ui::PlaceLabel(parent, "", text, x, y, w, h);
}

// The file keeps "\r\n" between lines; the box has one separator per line break.
void showField(QTextEdit* box, const std::string& value)
{
    QString text = Qs(value);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->setPlainText(text);
}

// The raw text, not toPlainText(), which would turn non-breaking spaces of the post data into
// plain spaces behind the user's back.
std::string fieldOf(const QTextEdit* box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text.toStdString();
}

// Colours every occurrence, overlapping ones included, and touches no other attribute.
template <std::size_t N> void highlightTags(QTextEdit* box, const std::array<std::string_view, N>& tags)
{
    // Separators count as one character in both the plain text and the document, so positions
    // found in one are positions in the other.
    const QString text = box->toPlainText();
    QTextCharFormat colour;
    colour.setForeground(kTagColour);
    for (std::string_view tag : tags) {
        const QString needle = Qs(tag);
        for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
            QTextCursor cursor(box->document());
            cursor.setPosition(static_cast<int>(at));
            cursor.setPosition(static_cast<int>(at + needle.size()), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(colour);
        }
    }
}

void insertTag(QTextEdit* box, std::string_view tag)
{
    QTextCharFormat format = box->currentCharFormat();
    format.setFontFamilies({QStringLiteral("宋体")});
    format.setFontPointSize(9);
    format.setForeground(kTagColour);
    QTextCursor cursor = box->textCursor();
    cursor.insertText(Qs(tag), format);
    box->setTextCursor(cursor);
    box->setFocus();
}

} // namespace

ModuleEditorWindow::ModuleEditorWindow(RunDirectory run, std::string moduleName, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_moduleName(std::move(moduleName))
{
    setWindowTitle(QStringLiteral("配置任务面板"));
    setFixedSize(516, 514);

    label(this, "当前配置模块名：", 10, 8, 112, 22);
    auto* name = Place<QLabel>(this, "模块名标签", 122, 8, 384, 22);
    name->setText(Qs(m_moduleName));

    auto* tabs = Place<QTabWidget>(this, "选择夹1", 6, 36, 504, 430);
    auto* categoryPage = new QWidget(tabs);
    auto* publishPage = new QWidget(tabs);
    tabs->addTab(categoryPage, QStringLiteral("获取栏目ID配置"));
    tabs->addTab(publishPage, QStringLiteral("内容发布参数设置 "));
    buildCategoryPage(categoryPage);
    buildPublishPage(publishPage);
    buildTagMenus();

    auto* save = PlaceButton(this, "保存配置按钮", "保存模块", 304, 476, 98, 30);
    auto* saveAs = PlaceButton(this, "保存配置按钮1", "模块另存为", 408, 476, 98, 30);
    connect(save, &QPushButton::clicked, this, &ModuleEditorWindow::saveModule);
    connect(saveAs, &QPushButton::clicked, this, &ModuleEditorWindow::chooseSaveAsPath);

    load();
}

void ModuleEditorWindow::buildCategoryPage(QWidget* page)
{
    label(page, "列表页面地址：", 10, 12, 120, 24);
    m_listPage = Place<QLineEdit>(page, "栏目页面编辑框1", 130, 12, 356, 24);
    label(page, "来源页面地址：", 10, 44, 120, 24);
    m_listReferrer = Place<QLineEdit>(page, "栏目页来源地址编辑框2", 130, 44, 356, 24);
    label(page, "栏目开始区域：", 10, 76, 120, 24);
    m_regionStart = placeRichBox(page, "栏目开始区域超级编辑框2", 130, 76, 356, 84);
    label(page, "栏目结束区域：", 10, 168, 120, 24);
    m_regionEnd = placeRichBox(page, "栏目结束区域超级编辑框3", 130, 168, 356, 84);
    label(page, "栏目名称及ID格式：", 10, 260, 120, 24);
    m_categoryPattern = placeRichBox(page, "栏目名称及ID格式超级编辑框1", 130, 260, 356, 84);

    label(page, "可用标签：", 10, 354, 120, 24);
    m_categoryIdTag = ui::PlaceLabel(page, "标签5", "[栏目ID]", 130, 354, 64, 24);
    m_categoryNameTag = ui::PlaceLabel(page, "标签6", "[栏目名称]", 200, 354, 76, 24);
    m_wildcardTag = ui::PlaceLabel(page, "标签17", "(*)", 282, 354, 32, 24);
    for (QLabel* tag : {m_categoryIdTag, m_categoryNameTag, m_wildcardTag}) {
        tag->setCursor(Qt::PointingHandCursor);
        tag->setStyleSheet(QStringLiteral("color: rgb(0, 128, 128);"));
        tag->installEventFilter(this);
    }
}

void ModuleEditorWindow::buildPublishPage(QWidget* page)
{
    label(page, "发表地址页面：", 10, 12, 120, 26);
    m_publishPage = new SingleLineRichBox(page);
    m_publishPage->setObjectName(QStringLiteral("发表页面编辑框2"));
    m_publishPage->setGeometry(130, 12, 270, 26);
    m_publishPage->setAcceptRichText(false);
    auto* addressTagButton = PlaceButton(page, "超级按钮2", "设置标签", 406, 11, 80, 28);

    label(page, "来源页面地址：", 10, 48, 120, 24);
    m_publishReferrer = Place<QLineEdit>(page, "发布页来源地址编辑框1", 130, 48, 356, 24);

    label(page, "Post数据内容信息：", 10, 82, 120, 24);
    m_formData = placeRichBox(page, "数据包设置超级编辑框1", 130, 82, 270, 222);
    auto* tagButton = PlaceButton(page, "超级按钮1", "设置标签", 406, 82, 80, 28);

    label(page, "成功标示符：", 10, 316, 120, 24);
    m_successMarker = Place<QLineEdit>(page, "成功标识编辑框", 130, 316, 356, 24);
    label(page, "失败标示符：", 10, 348, 120, 24);
    m_failureMarker = Place<QLineEdit>(page, "失败标识编辑框", 130, 348, 356, 24);

    // popup(), not exec(): the menu must not run an event loop of its own inside the click.
    connect(addressTagButton, &QPushButton::clicked, this, [this] { m_addressTagMenu->popup(QCursor::pos()); });
    connect(tagButton, &QPushButton::clicked, this, [this] { m_tagMenu->popup(QCursor::pos()); });
}

void ModuleEditorWindow::buildTagMenus()
{
    m_tagMenu = new QMenu(this);
    m_tagMenu->setObjectName(QStringLiteral("标签菜单"));
    const auto addTag = [this](QMenu* menu, std::string_view tag, QTextEdit* box) {
        QAction* action = menu->addAction(Qs(tag));
        connect(action, &QAction::triggered, this, [box, tag] { insertTag(box, tag); });
        return action;
    };
    addTag(m_tagMenu, "[标签:标题]", m_formData);
    addTag(m_tagMenu, "[标签:内容]", m_formData);
    // Kept in the menu's order but no longer offered; loading still colours them.
    addTag(m_tagMenu, "[标签:关键词]", m_formData)->setVisible(false);
    addTag(m_tagMenu, "[标签:作者]", m_formData)->setVisible(false);
    QMenu* time = m_tagMenu->addMenu(QStringLiteral("[标签:时间]"));
    time->setObjectName(QStringLiteral("时间标签菜单"));
    addTag(time, "[系统时间戳]", m_formData);
    addTag(time, "[系统时间转化:yyyy-MM-dd]", m_formData);
    addTag(time, "[系统时间戳:时间]", m_formData);
    addTag(m_tagMenu, "[标签:栏目id]", m_formData);
    for (std::string_view siteTag : std::span(kFormDataTags).last(3)) {
        addTag(m_tagMenu, siteTag, m_formData);
    }

    m_addressTagMenu = new QMenu(this);
    m_addressTagMenu->setObjectName(QStringLiteral("地址标签菜单"));
    addTag(m_addressTagMenu, kCategoryIdInAddressTag, m_publishPage);
}

bool ModuleEditorWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        for (QLabel* tag : {m_categoryIdTag, m_categoryNameTag, m_wildcardTag}) {
            if (watched == tag) {
                insertTag(m_categoryPattern, tag->text().toStdString());
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ModuleEditorWindow::load()
{
    // A module file is a few hundred bytes on the local disk; it is read before the window shows.
    const ModuleFields m = LoadModuleFields(m_run, m_moduleName);
    m_listPage->setText(Qs(m.listPage));
    m_listReferrer->setText(Qs(m.listReferrer));
    m_publishReferrer->setText(Qs(m.publishReferrer));
    m_successMarker->setText(Qs(m.successMarker));
    m_failureMarker->setText(Qs(m.failureMarker));

    const auto show = [](QTextEdit* box, const std::string& value, const auto& tags) {
        // The colouring is part of the loaded text, not an edit the user could undo.
        box->document()->setUndoRedoEnabled(false);
        showField(box, value);
        highlightTags(box, tags);
        box->document()->setUndoRedoEnabled(true);
    };
    show(m_regionStart, m.regionStart, std::array<std::string_view, 0>{});
    show(m_regionEnd, m.regionEnd, std::array<std::string_view, 0>{});
    show(m_categoryPattern, m.categoryPattern, kCategoryTags);
    show(m_formData, m.formData, kFormDataTags);
    show(m_publishPage, m.publishPage, std::array{kCategoryIdInAddressTag});
}

ModuleFields ModuleEditorWindow::fields() const
{
    ModuleFields m;
    m.listPage = m_listPage->text().toStdString();
    m.listReferrer = m_listReferrer->text().toStdString();
    m.regionStart = fieldOf(m_regionStart);
    m.regionEnd = fieldOf(m_regionEnd);
    m.categoryPattern = fieldOf(m_categoryPattern);
    m.formData = fieldOf(m_formData);
    m.publishPage = fieldOf(m_publishPage);
    m.publishReferrer = m_publishReferrer->text().toStdString();
    m.successMarker = m_successMarker->text().toStdString();
    m.failureMarker = m_failureMarker->text().toStdString();
    return m;
}

void ModuleEditorWindow::saveModule()
{
    if (!SaveModule(m_run, m_moduleName, fields())) {
        // A name that could never be a file name has no path; show it as the file it stands for.
        const std::optional<std::filesystem::path> path = m_run.moduleFile(m_moduleName);
        reportFailedWrite(path ? Qs(PathToUtf8(*path)) : Qs(m_moduleName) + QStringLiteral(".ini"));
        return;
    }
    emit moduleSaved();
    accept();
}

void ModuleEditorWindow::chooseSaveAsPath()
{
    // The chosen file itself is never written (".ini" goes after it), so the dialog must not ask
    // whether to replace it.
    const QString path = QFileDialog::getSaveFileName(this, {}, {}, {}, nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) {
        saveAs(path);
    }
}

void ModuleEditorWindow::saveAs(const QString& chosenPath)
{
    const QString target = chosenPath + QStringLiteral(".ini");
    if (!WriteModuleFile(PathFromUtf8(target.toStdString()), fields())) {
        reportFailedWrite(target);
    }
}

void ModuleEditorWindow::reportFailedWrite(const QString& file)
{
    ui::ShowMessage(this, QStringLiteral("模块文件无法保存：%1").arg(file), {}, ui::Icon::Error);
}

} // namespace zendra
