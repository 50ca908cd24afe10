#pragma once

#include "batch/database_batch.h"

#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace zendra {

class BatchRun;

// The batch window's page for a database table: the connection, the table and its columns, the
// switches, the run's buttons and log, and the page's configuration file.
class BatchDatabasePage : public QWidget {
    Q_OBJECT
public:
    explicit BatchDatabasePage(BatchRun& run, QWidget* parent = nullptr);

    // The page's settings as its controls show them, and the reverse.
    DatabaseSettings databaseSettings() const;
    void showDatabaseSettings(const DatabaseSettings& settings);
    // Export and import of the page's configuration with the file already chosen.
    bool exportDatabaseSettings(const QString& path);
    bool importDatabaseSettings(const QString& path);

    // active: the run is this page's own and the page is shown, so it may pause and stop it.
    void setRunning(bool running, bool active);

private:
    void showCounters(long long succeeded, long long failed);
    void databaseKindChosen(int index);
    void saveDatabaseSettings();
    void startDatabase();
    void togglePause();

    BatchRun& m_batchRun;
    // The run under way is this page's: its counters are shown here.
    bool m_ownRun = false;

    QComboBox* m_dbKind = nullptr;
    QLabel* m_dbKindNote = nullptr;
    std::vector<QWidget*> m_dbServerControls; // hidden for SQLite
    QLineEdit* m_dbHost = nullptr;
    QLineEdit* m_dbPort = nullptr;
    QLineEdit* m_dbUser = nullptr;
    QLineEdit* m_dbPassword = nullptr;
    QLineEdit* m_dbName = nullptr;
    QLabel* m_dbFileLabel = nullptr;
    QLineEdit* m_dbFile = nullptr;
    QPushButton* m_dbChooseFile = nullptr;
    QLineEdit* m_dbTable = nullptr;
    QLineEdit* m_dbKey = nullptr;
    QLineEdit* m_dbTitle = nullptr;
    QLineEdit* m_dbContent = nullptr;
    QRadioButton* m_dbSameColumns = nullptr;
    QRadioButton* m_dbOtherColumns = nullptr;
    QLineEdit* m_dbResultTitle = nullptr;
    QLineEdit* m_dbResultContent = nullptr;
    QCheckBox* m_dbLinks = nullptr;
    QCheckBox* m_dbReplace = nullptr;
    QCheckBox* m_dbImages = nullptr;
    QCheckBox* m_dbContinue = nullptr;
    QPushButton* m_dbStart = nullptr;
    QPushButton* m_dbPauseButton = nullptr;
    QPushButton* m_dbStop = nullptr;
    QLabel* m_dbSucceeded = nullptr;
    QLabel* m_dbFailed = nullptr;
    QPlainTextEdit* m_dbLog = nullptr;
};

} // namespace zendra
