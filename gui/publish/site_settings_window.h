#pragma once

#include "gui/widgets/background_work.h"
#include "publish/categories.h"
#include "publish/modules.h"
#include "publish/publish_test.h"
#include "store/run_directory.h"

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zendra {

// Where a task is tied to its site: the chosen module (by its place in the module list), the
// site's address, login cookie, category and text encoding. Save copies the module's fields
// with the task's own data into the task's "模块配置.ini", from which the publisher works.
class SiteSettingsWindow : public QDialog {
    Q_OBJECT
public:
    SiteSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);
    ~SiteSettingsWindow() override;

    // The window has read its files. They are read on a worker once it is created; until then its
    // buttons are off and closing it writes nothing.
    bool loaded() const { return m_loaded; }

    // Reads the module selected in the module box into the module fields.
    void loadModuleFields();
    // Whether name is the text of an item of the module box (exact letter case).
    bool moduleNameTaken(const std::string& name) const;
    // The module fields as they stand (filled from the selected module, emptied after an edit
    // until the module is read again).
    ModuleFields moduleFields() const;

signals:
    // The main window reloads the task's settings after Save.
    void reloadRequested();
    // A category list fetched by "获取栏目id列表" has been shown (or its message given).
    void categoriesShown();

protected:
    void done(int result) override;

private:
    void buildControls();
    void buildModuleFields();
    // What the worker reads when the window opens.
    struct Loaded {
        bool readyModulesWritten = true;
        SitePublishSettings saved;
        std::vector<std::string> names;
        ModuleFields fields; // of the module the task uses, when it is in the list
    };
    void load();
    void showLoaded(const Loaded& loaded);
    QString selectedModule() const;
    std::vector<std::string> moduleNames() const;
    bool writeModuleNames();
    void reportWriteFailure(const std::filesystem::path& file);
    void showModuleFields(const ModuleFields& fields);
    void newModule();
    void addModule(const QString& name);
    void editModule();
    void deleteModule();
    void captureCookie();
    void fetchCategories();
    void showCategories(const CategoryList& list);
    void categoryChosen(int index);
    PublishTestInput testInput() const;
    void testPost();
    SitePublishSettings shownSettings() const;
    void save();

    RunDirectory m_run;
    std::string m_taskName;
    bool m_loaded = false;
    // Off until the files are read, so that nothing is saved or changed from empty boxes.
    std::vector<QPushButton*> m_buttons;

    QComboBox* m_modules = nullptr;
    QComboBox* m_encoding = nullptr;
    QLineEdit* m_siteAddress = nullptr;
    QPlainTextEdit* m_cookie = nullptr;
    QPushButton* m_fetchCategories = nullptr;
    QComboBox* m_categories = nullptr;
    QLineEdit* m_categoryId = nullptr;
    QLineEdit* m_categoryName = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    // The selected module's fields, in controls that are never shown.
    struct {
        QLineEdit* listPage;
        QLineEdit* listReferrer;
        QPlainTextEdit* regionStart;
        QPlainTextEdit* regionEnd;
        QPlainTextEdit* categoryPattern;
        QPlainTextEdit* formData;
        QLineEdit* publishPage;
        QLineEdit* publishReferrer;
        QLineEdit* successMarker;
        QLineEdit* failureMarker;
    } m_fields{};

    // Last: its workers are stopped and joined before anything they report to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
