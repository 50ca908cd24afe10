#pragma once

#include "publish/modules.h"
#include "store/run_directory.h"

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QMenu;
class QTextEdit;
class QTabWidget;

namespace zendra {

// The editor of one module's ten fields, on two tab pages: how the site's category list is read
// and how an article is posted. Nothing reaches the module file before "保存模块" (which closes
// the editor) or "模块另存为" (which keeps it open).
class ModuleEditorWindow : public QDialog {
    Q_OBJECT
public:
    ModuleEditorWindow(RunDirectory run, std::string moduleName, QWidget* parent = nullptr);

    // "模块另存为" once the user has chosen a path: ".ini" is appended to it whatever it ends
    // in. The button asks for the path first; tests call this directly.
    void saveAs(const QString& chosenPath);

signals:
    // The module file was written by "保存模块"; the site settings window reloads its fields.
    void moduleSaved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCategoryPage(QWidget* page);
    void buildPublishPage(QWidget* page);
    void buildTagMenus();
    void load();
    ModuleFields fields() const;
    void saveModule();
    void chooseSaveAsPath();
    void reportFailedWrite(const QString& file);

    RunDirectory m_run;
    std::string m_moduleName;

    QLineEdit* m_listPage = nullptr;
    QLineEdit* m_listReferrer = nullptr;
    QTextEdit* m_regionStart = nullptr;
    QTextEdit* m_regionEnd = nullptr;
    QTextEdit* m_categoryPattern = nullptr;
    QLabel* m_categoryIdTag = nullptr;
    QLabel* m_categoryNameTag = nullptr;
    QLabel* m_wildcardTag = nullptr;

    QTextEdit* m_publishPage = nullptr;
    QLineEdit* m_publishReferrer = nullptr;
    QTextEdit* m_formData = nullptr;
    QLineEdit* m_successMarker = nullptr;
    QLineEdit* m_failureMarker = nullptr;

    QMenu* m_tagMenu = nullptr;
    QMenu* m_addressTagMenu = nullptr;
};

} // namespace zendra
