#pragma once

#include "gui/widgets/background_work.h"
#include "publish/publish_test.h"

#include <QDialog>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace zendra {

// Tries the chosen module against the site: one row per article tag the module's form data
// uses, a test value for each, and the site's raw answer to the post. It judges nothing and
// writes nothing.
class PublishTestWindow : public QDialog {
    Q_OBJECT
public:
    // rawFormData is the module file's form data as stored ("||" kept). currentSite is asked at
    // every post for what the site settings window shows at that moment, saved or not; the
    // window fills in the template and the rows.
    PublishTestWindow(const std::string& rawFormData, std::function<PublishTestInput()> currentSite,
                      QWidget* parent = nullptr);
    ~PublishTestWindow() override;

    // The rows as the list shows them: row name and test value.
    std::vector<PublishTestRow> rows() const;
    bool posting() const { return m_posting; }

    void done(int result) override;

signals:
    // A test post has ended and its answer is shown.
    void answerShown();

private:
    void buildControls();
    void setValue();
    void post();
    void showAnswer(const std::string& answer);

    PublishTestTemplate m_template;
    std::function<PublishTestInput()> m_currentSite;
    QTreeWidget* m_list = nullptr;
    QTextEdit* m_value = nullptr;
    QPlainTextEdit* m_answer = nullptr;
    QPushButton* m_post = nullptr;
    bool m_posting = false;
    // Closing the window gives up the post under way; its answer would have nowhere to go.
    std::stop_source m_closed;
    // Last: its workers are stopped and joined before anything they report to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
