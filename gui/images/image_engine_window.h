#pragma once

#include "gui/widgets/background_work.h"
#include "gui/widgets/unsaved_edits.h"
#include "images/image_settings.h"
#include "store/run_directory.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace zendra {

struct CollectionPlace;
struct ImageEngineState;

namespace ui {
class PairListModel;
}

// The image settings of the current task and the image engine's three jobs: collecting pictures
// for a keyword, uploading them by FTP, and turning the uploaded ones into image addresses for
// articles, and the user's own pictures added to a keyword's collection. The task's files change
// only on Save; the FTP connection lasts until the window goes. With no task the window reads
// nothing and shows why.
class ImageEngineWindow : public QDialog {
    Q_OBJECT
public:
    ImageEngineWindow(RunDirectory run, std::string taskName, std::shared_ptr<ImageEngineState> state,
                      QWidget* parent = nullptr);
    ~ImageEngineWindow() override;

    // The upload log as appended, line breaks as "\r\n".
    const QString& uploadLog() const { return m_logText; }
    const PairList& localImages() const;
    const LineList& links() const { return m_links; }
    // Workers of this window (collection, connection, uploads); tests wait on them.
    ui::BackgroundWork& work() { return m_work; }
    // Edits not yet saved: the boxes, the lists, the links.
    bool hasUnsavedEdits() const { return m_edits.any(); }
    // Copies pictures already chosen ("添加本地图片" asks for them first) into the collection
    // folder of the keyword typed, on a worker; they join the local image list.
    void addLocalImages(const QStringList& files);
    // What opens an address in the browser after the upload test; tests replace it.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }

signals:
    // The main window reads the task's settings again: after Save and after a confirmed close.
    void reloadRequested();
    // A collection, an upload run or a connection attempt has ended (its message shown).
    void collectionEnded();
    void uploadEnded();
    void connectEnded();
    void testUploadEnded();
    void localImagesAdded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildControls();
    void load();
    void save();
    void deleteLinks();
    void collect();
    void startCollection(const CollectionPlace& place, const std::string& keyword);
    void collectionFinished(int end, const std::vector<std::string>& images, const std::string& folder);
    void chooseLocalImages();
    void localImagesCopied(const PairList& rows, const QStringList& refused, const QString& failure);
    void closeAtOnce();
    void connectFtp();
    void testUpload();
    void uploadAll();
    void generateLinks();
    void appendLog(const QString& line);
    void showLinkCount();
    void setCollecting(bool collecting);
    bool ftpFieldsAllEmpty() const;
    ImageSettings settingsFromBoxes() const;

    RunDirectory m_run;
    std::string m_taskName;
    std::shared_ptr<ImageEngineState> m_state;
    std::function<void(const QUrl&)> m_openUrl;

    QLineEdit* m_keyword = nullptr;
    QPushButton* m_collect = nullptr;
    QPushButton* m_addLocal = nullptr;
    QLineEdit* m_target = nullptr;
    QLabel* m_status = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_tls = nullptr;
    QPushButton* m_connect = nullptr;
    QLineEdit* m_remoteFolder = nullptr;
    QLineEdit* m_linkBase = nullptr;
    QLabel* m_linkCount = nullptr;
    QPushButton* m_testUpload = nullptr;
    QPushButton* m_uploadAll = nullptr;
    QPushButton* m_generate = nullptr;
    QPushButton* m_deleteLinks = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLineEdit* m_insertCount = nullptr;
    QPushButton* m_save = nullptr;
    ui::PairListModel* m_localModel = nullptr;
    QTableView* m_localList = nullptr;
    QTableView* m_linkList = nullptr;

    QString m_logText;
    LineList m_links;
    LineList m_linksAsRead; // for a save that keeps what articles took meanwhile
    // Files of rows that became links; deleted once Save has written the lists without them.
    std::vector<std::string> m_filesToDelete;
    std::atomic<int> m_targetCount{50};
    bool m_uploading = false;
    bool m_closeConfirmed = false;
    bool m_closing = false;
    ui::UnsavedEdits m_edits{this};
    // Last, so that its workers are stopped and joined before anything they report to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
