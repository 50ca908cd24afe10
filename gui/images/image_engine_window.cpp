/*
 * Gathers pictures for a keyword, from a web search or from the user's own files, uploads them by
 * FTP and turns the uploaded ones into links that are saved with the task. A picture starts as a
 * row of m_localModel; generateLinks moves it to m_links, and only save writes either list. Slow
 * work runs on m_work with copies of the values it needs, and its results return through PostToUi,
 * where the controls are touched. The FTP connection, the download count and the marks of uploaded
 * files live in the shared m_state. Closing waits for the workers before it disconnects.
 */
#include "gui/images/image_engine_window.h"

#include "gui/images/test_image.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/no_task_cover.h"
#include "gui/widgets/pair_list_model.h"
#include "gui/widgets/pair_list_view.h"
#include "images/image_collection.h"
#include "images/image_engine_state.h"
#include "images/image_upload.h"
#include "store/profile.h"
#include "text/numbers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <random>
#include <utility>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::Qs;

// The collection starts a moment after the click, once the window shows that it runs; a close
// confirmed by the user lets the main window reload before the window goes.
constexpr std::chrono::milliseconds kStartDelay{100};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h)
{
    return ui::PlaceLabel(parent, name, text, x, y, w, h);
}

QString collectingStatus(int count)
{
    return QStringLiteral("正在执行…… 已下载%1个").arg(count);
}

} // namespace

ImageEngineWindow::ImageEngineWindow(RunDirectory run, std::string taskName, std::shared_ptr<ImageEngineState> state,
                                     QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_taskName(std::move(taskName)), m_state(std::move(state)),
      m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setWindowTitle(QStringLiteral("图片引擎设置"));
    setFixedSize(796, 363);
    buildControls();
    if (m_taskName.empty()) {
        ui::CoverForNoTask(this);
        return;
    }
    // Loading comes before the watches below are set, so filling the boxes and the list from the
    // saved settings does not count as an edit and an untouched window closes without a question.
    load();
    // The download target only steers the next collection; it is not kept.
    m_edits.watchControls(this, {m_target});
    m_edits.watchModel(m_localModel);
}

ImageEngineWindow::~ImageEngineWindow()
{
    // Gone after Save or a confirmed close: no worker may outlive the window, and the connection
    // ends with it.
    m_work.waitAll();
    // Only after waitAll: the connect and upload workers use this same ftp object, so
    // disconnecting earlier would pull the connection away under them.
    m_state->ftp.disconnect();
}

const PairList& ImageEngineWindow::localImages() const
{
    return m_localModel->pairs();
}

void ImageEngineWindow::buildControls()
{
    auto* collection = Place<QGroupBox>(this, "分组框5", 8, 6, 380, 120);
    collection->setTitle(QStringLiteral("设置采集关键词"));
    label(collection, "透明标签4", "采集关键词：", 12, 24, 80, 24);
    m_keyword = Place<QLineEdit>(collection, "图片采集编辑框7", 92, 24, 180, 24);
    m_collect = PlaceButton(collection, "采集图片按钮3", "采集图片", 280, 23, 88, 26, "采集相关图片");
    m_addLocal = PlaceButton(collection, "添加本地图片按钮", "添加本地图片", 280, 55, 88, 26,
                             "把自己的图片复制到采集关键词的文件夹中，和采集的图片一样上传");
    label(collection, "标签7", "自定义设置采集个数：", 12, 56, 130, 24);
    m_target = Place<QLineEdit>(collection, "编辑框2", 142, 56, 60, 24);
    // Set before textChanged is connected further down, so this first text does not pass through
    // LeadingInteger into m_targetCount; the count follows the box from the first change on.
    m_target->setText(QStringLiteral("50"));
    m_status = label(collection, "透明标签1", "正在执行……", 12, 88, 356, 24);
    m_status->hide();

    auto* server = Place<QGroupBox>(this, "分组框4", 396, 6, 392, 218);
    server->setTitle(QStringLiteral("上传服务器"));
    label(server, "透明标签12", "服务器地址：", 10, 24, 80, 24);
    m_server = Place<QLineEdit>(server, "地址编辑框", 90, 24, 170, 24);
    label(server, "标签3", "端口：", 268, 24, 40, 24);
    m_port = Place<QLineEdit>(server, "端口编辑框23", 308, 24, 74, 24);
    label(server, "透明标签13", "用户名：", 10, 54, 80, 24);
    m_user = Place<QLineEdit>(server, "用户名编辑框9", 90, 54, 170, 24);
    m_connect = PlaceButton(server, "链接ftp按钮8", "连接", 268, 53, 114, 26, "连接ftp");
    label(server, "透明标签14", "密码：", 10, 84, 80, 24);
    m_password = Place<QLineEdit>(server, "密码编辑框12", 90, 84, 170, 24);
    m_password->setEchoMode(QLineEdit::Password);
    m_tls = Place<QCheckBox>(server, "加密选择框", 268, 84, 114, 24);
    m_tls->setText(QStringLiteral("FTPS加密"));
    m_tls->setToolTip(QStringLiteral("使用显式TLS加密连接（服务器须支持FTPS）"));
    label(server, "标签2", "接收图片目录名：", 10, 114, 100, 24);
    m_remoteFolder = Place<QLineEdit>(server, "远程路径编辑框", 110, 114, 272, 24);
    label(server, "标签4", "生成图片的路径", 10, 144, 100, 24);
    label(server, "标签6", "http://", 110, 144, 40, 24);
    m_linkBase = Place<QLineEdit>(server, "编辑框4", 150, 144, 232, 24);
    m_testUpload = PlaceButton(server, "上传ftp测试按钮13", "上传ftp测试", 8, 180, 80, 28, "上传测试");
    m_uploadAll = PlaceButton(server, "按钮9", "上传所有图片", 92, 180, 84, 28, "上传所有采集完图片");
    m_generate = PlaceButton(server, "按钮12", "图片生成路径", 180, 180, 84, 28, "生成上传完的图片路径");
    m_deleteLinks = PlaceButton(server, "按钮2", "删除生成的图片路径", 268, 180, 116, 28, "删除所有生成的图片链接");

    auto* logGroup = Place<QGroupBox>(this, "分组框12", 8, 132, 380, 222);
    logGroup->setTitle(QStringLiteral("上传日志"));
    m_log = Place<QPlainTextEdit>(logGroup, "编辑框22", 8, 20, 364, 194);
    m_log->setReadOnly(true);

    m_linkCount = Place<QLabel>(this, "标签9", 404, 234, 240, 24);
    label(this, "标签5", "设置图片插入数量：", 404, 268, 120, 24);
    m_insertCount = Place<QLineEdit>(this, "编辑框1", 524, 268, 60, 24);
    m_save = PlaceButton(this, "按钮1", "保存", 688, 322, 100, 30, "保存任务");

    // Kept but never shown: the images collected and not yet linked, and the links ready for
    // articles.
    m_localModel = new ui::PairListModel({QStringLiteral("文件名"), QStringLiteral("路径")}, this);
    m_localList = Place<QTableView>(this, "超级列表框3", 0, 0, 10, 10);
    m_localList->setModel(m_localModel);
    m_localList->hide();
    m_linkList = Place<QTableView>(this, "超级列表框4", 0, 0, 10, 10);
    m_linkList->setModel(new QStringListModel(this));
    m_linkList->hide();

    // The collection worker reads the target through m_targetCount and never through the box,
    // because widgets belong to the UI thread. The value is loaded anew whenever CollectImages
    // asks, so a number typed during a collection can still steer it.
    connect(m_target, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_targetCount = LeadingInteger(utf8(text)); });
    connect(m_collect, &QPushButton::clicked, this, &ImageEngineWindow::collect);
    connect(m_addLocal, &QPushButton::clicked, this, &ImageEngineWindow::chooseLocalImages);
    connect(m_connect, &QPushButton::clicked, this, &ImageEngineWindow::connectFtp);
    connect(m_testUpload, &QPushButton::clicked, this, &ImageEngineWindow::testUpload);
    connect(m_uploadAll, &QPushButton::clicked, this, &ImageEngineWindow::uploadAll);
    connect(m_generate, &QPushButton::clicked, this, &ImageEngineWindow::generateLinks);
    connect(m_deleteLinks, &QPushButton::clicked, this, &ImageEngineWindow::deleteLinks);
    connect(m_save, &QPushButton::clicked, this, &ImageEngineWindow::save);
}

void ImageEngineWindow::load()
{
    const ImageSettings settings = LoadImageSettings(m_run, m_taskName);
    m_localModel->clear();
    m_links.clear();
    m_server->setText(Qs(settings.server));
    m_user->setText(Qs(settings.user));
    m_password->setText(Qs(settings.password));
    m_port->setText(Qs(settings.port));
    m_remoteFolder->setText(Qs(settings.remoteFolder));
    m_linkBase->setText(Qs(settings.linkBase));
    m_tls->setChecked(settings.tls);
    m_localModel->append(settings.localImages);
    m_links = settings.links;
    // Stays as loaded while generateLinks and deleteLinks change m_links. settingsFromBoxes hands
    // both back, so SaveImageSettings gets the links as they were read beside the links as they
    // are now.
    m_linksAsRead = settings.linksAsRead;
    m_keyword->setText(Qs(settings.keyword));
    showLinkCount();
    m_insertCount->setText(Qs(settings.insertCount));
}

ImageSettings ImageEngineWindow::settingsFromBoxes() const
{
    ImageSettings settings;
    settings.server = utf8(m_server->text());
    settings.user = utf8(m_user->text());
    settings.password = utf8(m_password->text());
    settings.port = utf8(m_port->text());
    settings.remoteFolder = utf8(m_remoteFolder->text());
    settings.linkBase = utf8(m_linkBase->text());
    settings.keyword = utf8(m_keyword->text());
    settings.insertCount = utf8(m_insertCount->text());
    settings.tls = m_tls->isChecked();
    settings.localImages = m_localModel->pairs();
    settings.links = m_links;
    settings.linksAsRead = m_linksAsRead;
    return settings;
}

void ImageEngineWindow::showLinkCount()
{
    // m_links is the real list; the label and the hidden list are rebuilt from it in full. Code
    // that changes m_links has to call this afterwards, or both go on showing the old links.
    m_linkCount->setText(Qs(LinkCountLabel(m_links.size())));
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(m_links.size()));
    for (const std::string& link : m_links) {
        rows << Qs(link);
    }
    static_cast<QStringListModel*>(m_linkList->model())->setStringList(rows);
}

void ImageEngineWindow::appendLog(const QString& line)
{
    // m_logText keeps the line with its \r\n, while the text box gets plain \n. No line break is
    // added here, so a caller brings its own in front, as in "\r\n登录成功".
    m_logText += line;
    QString shown = line;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // insertPlainText writes at the cursor, and a click in the read-only log can move that cursor.
    // Going to the end first keeps the lines in order.
    m_log->moveCursor(QTextCursor::End);
    m_log->insertPlainText(shown);
    m_log->ensureCursorVisible();
}

void ImageEngineWindow::save()
{
    if (m_taskName.empty()) {
        ui::ShowMessage(this, QStringLiteral("请先选择任务后在添加"));
        return;
    }
    m_save->setEnabled(false);
    // The capture list is evaluated on the UI thread, so the boxes are read here and the worker
    // holds a fixed copy. What the user types after the click is not part of this save.
    m_work.start([this, run = m_run, task = m_taskName, settings = settingsFromBoxes(),
                  files = m_filesToDelete](std::stop_token) {
        const SettingsSaveOutcome outcome = SaveImageSettings(run, task, settings);
        // The files of linked rows go only once no saved list names them any more; a failed save
        // keeps them, so closing without a save loses no picture.
        if (outcome.saved()) {
            DeleteLinkedImages(run, files);
        }
        ui::PostToUi(this, [this, outcome] {
            // An upload can be started while the files are being written, since only the save
            // button was turned off. In that case the button stays off here, and the end of the
            // upload turns it on again.
            m_save->setEnabled(!m_uploading);
            using Status = SettingsSaveOutcome::Status;
            switch (outcome.status) {
            case Status::Saved:
                m_filesToDelete.clear();
                emit reloadRequested();
                // Must be set before close: closeEvent then accepts at once. Without it the edits
                // still marked would bring up the save question again right after a successful
                // save.
                m_closeConfirmed = true;
                close();
                return;
            case Status::NoTask:
                ui::ShowMessage(this, QStringLiteral("请先选择任务后在添加"));
                return;
            case Status::UnusableTask:
            case Status::MinAboveMax:
                ui::ShowMessage(this, QStringLiteral("这个任务名不能用作文件夹名，无法保存：%1").arg(Qs(m_taskName)),
                                {}, ui::Icon::Warning);
                return;
            case Status::WriteFailed:
                ui::ShowMessage(this, ui::WriteFailedMessage(outcome.failedFile), {}, ui::Icon::Warning);
                return;
            }
        });
    });
}

void ImageEngineWindow::deleteLinks()
{
    if (ui::ShowMessage(this, QStringLiteral("确认删除以生成过的链接？\r\n此操作不可恢复！"), {}, ui::Icon::Question,
                        ui::Buttons::OkCancel) != ui::Answer::Ok) {
        return;
    }
    m_links.clear();
    // m_links is a plain vector that none of the watches sees, so the edit is marked by hand.
    // Nothing is written yet: the saved links change with the next save, and closing with Discard
    // leaves them as they were.
    m_edits.markEdited();
    showLinkCount();
}

void ImageEngineWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeConfirmed) {
        // Accepts the event directly instead of calling QDialog::closeEvent, which would call
        // reject, and reject in this class calls close again.
        event->accept();
        return;
    }
    // The first request is always turned down. The window really goes on a second close, sent by
    // save or by closeAtOnce after they set m_closeConfirmed. Requests that arrive between
    // closeAtOnce and its timer stop at m_closing, so the question and the shutdown do not run
    // twice.
    event->ignore();
    if (m_closing) {
        return;
    }
    if (m_edits.any()) {
        switch (ui::AskToSaveBeforeClosing(this)) {
        case ui::Answer::Save:
            // Save closes the window once the files are written, and keeps it open when they were not.
            if (m_save->isEnabled()) {
                save();
            } else {
                ui::ShowMessage(this, QStringLiteral("正在采集、复制或上传图片，请完成后再保存"));
            }
            return;
        case ui::Answer::Discard:
            break;
        default:
            return;
        }
    }
    closeAtOnce();
}

void ImageEngineWindow::closeAtOnce()
{
    // Raised first, so that another close request during the delay below is ignored.
    m_closing = true;
    // Blocks the UI thread until the workers have ended. The two lines after it rely on that: the
    // upload workers use the ftp object, and the collection worker passes downloadCount to
    // CollectImages.
    m_work.waitAll();
    m_state->ftp.disconnect();
    m_state->downloadCount = 0;
    emit reloadRequested();
    // The window is still on screen for the 100 ms of the delay; disabling it keeps clicks from
    // starting new work after waitAll has returned.
    setEnabled(false);
    QTimer::singleShot(kStartDelay, this, [this] {
        m_closeConfirmed = true;
        close();
    });
}

void ImageEngineWindow::reject()
{
    // Escape closes the way the close box does, with its question.
    close();
}

// Collection

void ImageEngineWindow::setCollecting(bool collecting)
{
    // Shared by the web collection and the copying of local pictures, both of which end by
    // changing the local list. Save, upload and link generation read that list, so they are held
    // back until it is complete. The connect button is left out and looks after itself in
    // connectFtp.
    for (QPushButton* button : {m_collect, m_addLocal, m_testUpload, m_uploadAll, m_generate, m_deleteLinks, m_save}) {
        button->setEnabled(!collecting);
    }
    // A collection may start while an upload is running. If it ends first, the loop above has just
    // turned save and upload on again, so they are switched off until the upload's own callback
    // releases them.
    if (!collecting && m_uploading) {
        m_save->setEnabled(false);
        m_uploadAll->setEnabled(false);
    }
}

void ImageEngineWindow::collect()
{
    const std::string keyword = utf8(m_keyword->text());
    if (keyword.empty()) {
        ui::ShowMessage(this, QStringLiteral("请先采集内容"));
        return;
    }
    // Checked before any button is disabled, so a keyword that cannot name a folder leaves the
    // window just as it was.
    const std::optional<CollectionFolderName> folderName = CollectionFolderNameFor(keyword);
    if (!folderName) {
        ui::ShowMessage(this, QStringLiteral("这个采集关键词不能用作文件夹名，请换一个关键词：%1").arg(Qs(keyword)), {},
                        ui::Icon::Warning);
        return;
    }
    setCollecting(true);
    m_status->setText(collectingStatus(m_state->downloadCount));
    m_status->show();
    if (folderName->mapped) {
        appendLog(
            QStringLiteral("\r\n采集关键词含有文件名不能使用的字符，图片保存在文件夹“%1”中").arg(Qs(folderName->name)));
    }
    const std::optional<CollectionPlace> place = CollectionPlaceFor(m_run, keyword);
    if (!place || !PrepareCollection(*place, keyword)) {
        // From setCollecting(true) on, each early exit has to undo it; otherwise the buttons, save
        // among them, would stay disabled.
        setCollecting(false);
        m_status->setText({});
        ui::ShowMessage(this, QStringLiteral("无法在运行目录中建立采集文件夹：%1").arg(Qs(folderName->name)), {},
                        ui::Icon::Warning);
        return;
    }
    // Returning to the event loop first lets the disabled buttons and the status text be painted.
    // The lambda holds its own copies of place and keyword, as the locals are gone when the timer
    // fires.
    QTimer::singleShot(kStartDelay, this, [this, place = *place, keyword] { startCollection(place, keyword); });
}

void ImageEngineWindow::startCollection(const CollectionPlace& place, const std::string& keyword)
{
    CollectionSeams seams;
    seams.endpoint = ReadImageSearchEndpoint(m_run);
    m_work.start([this, place, keyword, seams = std::move(seams), state = m_state](std::stop_token stop) mutable {
        // The stop token exists only once the worker runs, so it is added to the moved-in seams
        // here; that is why the lambda is mutable. The same token also goes to CollectImages
        // directly.
        seams.limits.stop = stop;
        CollectionProgress progress;
        progress.target = [this] { return m_targetCount.load(); };
        progress.downloaded = [this](int count) {
            ui::PostToUi(this, [this, count] { m_status->setText(QStringLiteral("完成%1个").arg(count)); });
        };
        const CollectionOutcome outcome = CollectImages(place, keyword, state->downloadCount, seams, progress, stop);
        // A stopped collection posts nothing: collectionFinished does not run, collectionEnded is
        // not emitted and the buttons stay disabled.
        if (outcome.end == CollectionEnd::Stopped) {
            return;
        }
        std::vector<std::string> images;
        for (const std::filesystem::path& image : outcome.images) {
            images.push_back(PathToUtf8(image));
        }
        ui::PostToUi(this, [this, end = static_cast<int>(outcome.end), images = std::move(images),
                            folder = PathToUtf8(place.folder)] { collectionFinished(end, images, folder); });
    });
}

void ImageEngineWindow::collectionFinished(int end, const std::vector<std::string>& images, const std::string& folder)
{
    // Any end other than Completed leaves the rows alone and does not reset downloadCount, which
    // goes back to 0 only on completion or in closeAtOnce. If it stands at 12, the next click on
    // collect opens with "已下载12个".
    if (static_cast<CollectionEnd>(end) != CollectionEnd::Completed) {
        setCollecting(false);
        m_status->setText({});
        ui::ShowMessage(this, QStringLiteral("没有采集到相关图片请检测网络是否可用或重新采集"));
        emit collectionEnded();
        return;
    }
    // Completing renames every picture of the keyword's folder, those listed by an earlier
    // collection too; their old rows would name files that are gone, so they make way for the
    // rows of the new names.
    PairList rows;
    const std::filesystem::path folderPath = PathFromUtf8(folder);
    for (const auto& row : m_localModel->pairs()) {
        // Example: when the folder "cats" completes, an old row for cats/1.jpg is dropped and one
        // for dogs/1.jpg stays. The comparison works on the path text and does not consult the
        // disk, so the same folder spelled another way would not match and its rows would be kept.
        if (PathFromUtf8(row.second).parent_path() != folderPath) {
            rows.push_back(row);
        }
    }
    for (const std::string& image : images) {
        // A row is the file name followed by the full path. The order matters, because the folder
        // test above reads the second part as the path.
        rows.emplace_back(PathToUtf8(PathFromUtf8(image).filename()), image);
    }
    m_localModel->clear();
    m_localModel->append(std::move(rows));
    setCollecting(false);
    m_state->downloadCount = 0;
    ui::ShowMessage(this, QStringLiteral("采集图片完成"));
    emit collectionEnded();
}

// Local pictures

void ImageEngineWindow::chooseLocalImages()
{
    const QStringList files =
        QFileDialog::getOpenFileNames(this, QStringLiteral("添加本地图片"), {},
                                      QStringLiteral("图片文件 (*.jpg *.jpeg *.png *.gif *.bmp *.webp);;所有文件 (*)"));
    if (!files.isEmpty()) {
        addLocalImages(files);
    }
}

void ImageEngineWindow::addLocalImages(const QStringList& files)
{
    const std::string keyword = utf8(m_keyword->text());
    // The pictures join a keyword's collection folder, the only place uploads take files from.
    const std::optional<CollectionPlace> place = CollectionPlaceFor(m_run, keyword);
    if (keyword.empty() || !place) {
        ui::ShowMessage(this, QStringLiteral("请先填写采集关键词：本地图片放在这个关键词的采集文件夹中"));
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files) {
        // Going through UTF-16 keeps Chinese file names intact; a narrow string would be read in
        // the system code page on Windows.
        paths.push_back(std::filesystem::path(file.toStdU16String()));
    }
    // Disabled only after the keyword check has passed; localImagesCopied lifts it again, both
    // after a failure and after a finished copy.
    setCollecting(true);
    m_work.start([this, place = *place, keyword, paths = std::move(paths)](std::stop_token stop) {
        if (!PrepareCollection(place, keyword)) {
            const QString failure =
                QStringLiteral("无法在运行目录中建立采集文件夹：%1").arg(Qs(PathToUtf8(place.folder.filename())));
            ui::PostToUi(this, [this, failure] { localImagesCopied({}, {}, failure); });
            return;
        }
        const std::vector<LocalImageCopy> copies =
            AddLocalImages(place, paths, std::chrono::system_clock::now(), nullptr, stop);
        // After a stop no result is posted, so pictures copied in this call get no row in the
        // list.
        if (stop.stop_requested()) {
            return;
        }
        PairList rows;
        QStringList refused;
        for (const LocalImageCopy& copy : copies) {
            const QString name = Qs(PathToUtf8(copy.source.filename()));
            // One bad file does not stop the rest: each result becomes either a row or a line of
            // the refusal list. Rows use the name of the copy in the collection folder, since that
            // is the file to upload; refusals use the name the user chose.
            switch (copy.refusal) {
            case LocalImageRefusal::None:
                rows.emplace_back(PathToUtf8(copy.copy.filename()), PathToUtf8(copy.copy));
                break;
            case LocalImageRefusal::NotAnImage:
                refused << QStringLiteral("%1（不是图片文件）").arg(name);
                break;
            case LocalImageRefusal::TooLarge:
                refused << QStringLiteral("%1（超过20MB）").arg(name);
                break;
            case LocalImageRefusal::Unreadable:
                refused << QStringLiteral("%1（无法读取）").arg(name);
                break;
            case LocalImageRefusal::NotWritten:
                refused << QStringLiteral("%1（无法写入采集文件夹）").arg(name);
                break;
            }
        }
        ui::PostToUi(this, [this, rows = std::move(rows), refused] { localImagesCopied(rows, refused, {}); });
    });
}

void ImageEngineWindow::localImagesCopied(const PairList& rows, const QStringList& refused, const QString& failure)
{
    setCollecting(false);
    // A non-empty failure means the folder could not be prepared, so there are no rows to add. The
    // signal is still emitted, because whoever waits for the end needs it in either case.
    if (!failure.isEmpty()) {
        ui::ShowMessage(this, failure, {}, ui::Icon::Warning);
        emit localImagesAdded();
        return;
    }
    m_localModel->append(rows);
    // With three files chosen and one of them not an image, this reports 2 added, lists the third
    // below and uses the warning icon. If all were refused, it reports 0.
    QString message = QStringLiteral("已添加%1张本地图片，上传后即可生成图片链接").arg(rows.size());
    if (!refused.isEmpty()) {
        message += QStringLiteral("\r\n以下文件没有添加：\r\n") + refused.join(QStringLiteral("\r\n"));
    }
    ui::ShowMessage(this, message, {}, refused.isEmpty() ? ui::Icon::Information : ui::Icon::Warning);
    emit localImagesAdded();
}

// FTP

bool ImageEngineWindow::ftpFieldsAllEmpty() const
{
    // True only when all four boxes are empty, so a single filled one is enough to go on. The
    // port, the TLS switch and the remote folder are not looked at.
    return m_linkBase->text().isEmpty() && m_server->text().isEmpty() && m_user->text().isEmpty() &&
           m_password->text().isEmpty();
}

void ImageEngineWindow::connectFtp()
{
    FtpLogin login{utf8(m_server->text()), utf8(m_user->text()), utf8(m_password->text()),
                   LeadingInteger(utf8(m_port->text())), m_tls->isChecked()};
    // Keeps a second login from being queued while this one runs. The callback enables the button
    // again after success and failure alike; after a stop no callback is posted and it stays off.
    m_connect->setEnabled(false);
    // Connecting can take up to its time-out; the window stays usable meanwhile.
    m_work.start([this, login = std::move(login), state = m_state](std::stop_token stop) {
        std::string reason;
        const bool ok = state->ftp.connect(login, &reason, stop);
        if (stop.stop_requested()) {
            return;
        }
        ui::PostToUi(this, [this, ok, reason = Qs(reason)] {
            m_connect->setEnabled(true);
            if (ok) {
                appendLog(QStringLiteral("\r\n登录成功"));
                ui::ShowMessage(this, QStringLiteral("登录成功"));
            } else {
                // The client's reasons are fixed texts: never the password, never the server's words.
                ui::ShowMessage(this, QStringLiteral("登录失败：") + reason);
            }
            emit connectEnded();
        });
    });
}

void ImageEngineWindow::testUpload()
{
    if (ftpFieldsAllEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请填写ftp信息"));
        return;
    }
    // Called before the worker starts, because the upload reads the picture from the root of the
    // run directory.
    ui::EnsureTestImage(m_run);
    const std::string remote = utf8(m_remoteFolder->text()) + std::string(kTestImageName);
    const std::filesystem::path local = m_run.root() / PathFromUtf8(kTestImageName);
    m_work.start([this, local, remote, state = m_state](std::stop_token stop) {
        std::string reason;
        const bool ok = state->ftp.upload(local, remote, stop, &reason);
        if (stop.stop_requested()) {
            return;
        }
        ui::PostToUi(this, [this, ok, reason = Qs(reason)] {
            if (!ok) {
                ui::ShowMessage(this, QStringLiteral("测试上传失败：") + reason);
                emit testUploadEnded();
                return;
            }
            appendLog(QStringLiteral("\r\n测试上传成功"));
            // The box is read when the upload has ended, so a change made meanwhile counts. The
            // slash form is written back, which leaves the box showing the same base that the
            // address uses.
            const QString base = Qs(LinkBaseWithSlash(utf8(m_linkBase->text())));
            m_linkBase->setText(base);
            const QString address = QStringLiteral("http://") + base + Qs(kTestImageName);
            if (ui::ShowMessage(this, QStringLiteral("上传成功是否打开浏览器确认\r\n") + address, {},
                                ui::Icon::Question, ui::Buttons::OkCancel) == ui::Answer::Ok) {
                m_openUrl(QUrl(address));
            }
            emit testUploadEnded();
        });
    });
}

void ImageEngineWindow::uploadAll()
{
    if (ftpFieldsAllEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请填写完整ftp信息"));
        return;
    }
    // The run uploads the rows as they were at the click; a collection finishing meanwhile adds
    // rows for the next run.
    const PairList rows = m_localModel->pairs();
    const std::string remoteFolder = utf8(m_remoteFolder->text());
    // Set on the UI thread before the worker starts. setCollecting and the save callback check it,
    // so neither turns the save button on in the middle of an upload.
    m_uploading = true;
    m_status->setText({});
    m_save->setEnabled(false);
    m_uploadAll->setEnabled(false);
    m_work.start([this, run = m_run, rows, remoteFolder, state = m_state](std::stop_token stop) {
        // The line callback only posts to the UI, so the log box is not touched from the worker.
        const UploadReport report = UploadImages(
            state->ftp, run, rows, remoteFolder,
            [this](const std::string& line) { ui::PostToUi(this, [this, line = Qs(line)] { appendLog(line); }); },
            stop);
        // Done before the stop check: files that reached the server before a stop keep their mark
        // in the shared state, which generateLinks later passes to GenerateImageLinks.
        for (const std::string& path : report.uploadedPaths) {
            state->markUploaded(path);
        }
        if (report.stopped) {
            return;
        }
        ui::PostToUi(this, [this] {
            m_uploading = false;
            // m_collect is disabled exactly while setCollecting holds the buttons, so its state
            // serves as the sign of a collection or copy in progress. If one is still going, both
            // buttons stay off here, and setCollecting(false) enables them, as m_uploading is
            // already false by then.
            m_save->setEnabled(m_collect->isEnabled());
            m_uploadAll->setEnabled(m_collect->isEnabled());
            ui::ShowMessage(this, QStringLiteral("上传完成 请生成图片链接以免重复上传"), QStringLiteral("信息"));
            emit uploadEnded();
        });
    });
}

void ImageEngineWindow::generateLinks()
{
    if (ui::ShowMessage(this, QStringLiteral("请确认图片以上传到ftp并填写好生成图片地址"), {}, ui::Icon::None,
                        ui::Buttons::OkCancel) != ui::Answer::Ok) {
        return;
    }
    const QString base = m_linkBase->text();
    // A lone slash is refused like an empty box, since neither says where the pictures can be
    // reached.
    if (base.isEmpty() || base == QStringLiteral("/")) {
        ui::ShowMessage(this, QStringLiteral("请填写好生成图片的路径"));
        return;
    }
    m_linkBase->setText(Qs(LinkBaseWithSlash(utf8(base))));
    if (m_localModel->size() == 0) {
        ui::ShowMessage(this, QStringLiteral("没有可生成的图片链接请确认是否填写生成路径信息以及是否采集了图片"));
        return;
    }
    GeneratedLinks generated = GenerateImageLinks(m_localModel->pairs(), utf8(m_linkBase->text()), *m_state);
    // New links are added after the existing ones, so repeated runs build up one list. The edit is
    // marked by hand, as m_links is not watched.
    m_links.insert(m_links.end(), generated.links.begin(), generated.links.end());
    m_edits.markEdited();
    // The files are only noted here. They are deleted after a save has succeeded, because until
    // then the saved list may still name them.
    m_filesToDelete.insert(m_filesToDelete.end(), generated.filesToDelete.begin(), generated.filesToDelete.end());
    showLinkCount();
    // The rows are replaced by those that got no link. With five rows of which two are kept, the
    // list shrinks to these two and the message below names 2; they can be uploaded again and
    // linked by a later click.
    m_localModel->clear();
    m_localModel->append(generated.keptRows);
    if (!generated.keptRows.empty()) {
        ui::ShowMessage(this, QStringLiteral("有%1张图片没有上传成功，没有生成链接，仍留在本地图片列表中，请重新上传")
                                  .arg(generated.keptRows.size()));
    }
}

} // namespace zendra
