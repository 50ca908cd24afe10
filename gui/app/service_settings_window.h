#pragma once

#include "gui/widgets/background_work.h"
#include "gui/widgets/unsaved_edits.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/run_directory.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zendra {

// Where the rewrite service is (primary and secondary host and port), its key and the strength
// every call asks for: 改写服务.ini, read on a worker when the window opens and written by "保存".
// "测试连接" tries what the fields say, before it is saved.
class ServiceSettingsWindow : public QDialog {
    Q_OBJECT
public:
    // localNote: what the main window says of the local service (empty: nothing).
    ServiceSettingsWindow(RunDirectory run, const QString& localNote, QWidget* parent = nullptr);
    ~ServiceSettingsWindow() override;

    bool loaded() const { return m_loaded; }
    // Esc and the title bar's close: with unsaved edits the window asks 保存 / 不保存 / 取消.
    void reject() override;

signals:
    // The file holds these settings now; the rewrites are to use them.
    void saved(const ServiceSettings& settings);
    // A connection test has ended (its words are in the result label).
    void checked();

private:
    void showLoaded(const LoadedServiceSettings& loaded);
    // The fields as settings; nothing, after a message naming the field, when a host is no host.
    std::optional<ServiceSettings> fields();
    void test();
    void showCheck(const ServiceCheck& check, const ServiceSettings& tried);
    void save();

    RunDirectory m_run;
    QLineEdit* m_primaryHost = nullptr;
    QSpinBox* m_primaryPort = nullptr;
    QLineEdit* m_secondaryHost = nullptr;
    QSpinBox* m_secondaryPort = nullptr;
    QLineEdit* m_key = nullptr;
    QComboBox* m_strength = nullptr;
    QLabel* m_result = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_save = nullptr;
    bool m_loaded = false;
    ui::UnsavedEdits* m_edits = nullptr;

    // Last: its worker is stopped and joined before anything it reports to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
