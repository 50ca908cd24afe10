#include "gui/publish/publish_test_window.h"

#include "gui/widgets/controls.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

#include <utility>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::Qs;

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;

} // namespace

PublishTestWindow::PublishTestWindow(const std::string& rawFormData, std::function<PublishTestInput()> currentSite,
                                     QWidget* parent)
    : QDialog(parent), m_template(MakePublishTestTemplate(rawFormData)), m_currentSite(std::move(currentSite))
{
    setWindowTitle(QStringLiteral("测试配置任务"));
    setFixedSize(582, 513);
    setModal(true);
    buildControls();
    for (const std::string& name : m_template.rowNames) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kNameColumn, Qs(name));
    }
}

PublishTestWindow::~PublishTestWindow() = default;

void PublishTestWindow::buildControls()
{
    auto* upper = Place<QGroupBox>(this, "分组框1", 1, 1, 573, 167);
    m_list = Place<QTreeWidget>(upper, "测试配置超级列表框", 7, 15, 328, 136);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("标签"), QStringLiteral("值")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnWidth(kNameColumn, 80);
    m_list->setColumnWidth(kValueColumn, 250);
    m_value = Place<QTextEdit>(upper, "修改表单值超级编辑框", 343, 15, 216, 112);
    m_value->setAcceptRichText(false);
    auto* set = PlaceButton(upper, "修改按钮", "修改", 359, 135, 72, 24);
    auto* clear = PlaceButton(upper, "清空值的按钮", "清空", 456, 135, 72, 24);

    auto* lower = Place<QGroupBox>(this, "分组框2", 2, 171, 571, 314);
    ui::PlaceLabel(lower, "标签1", "以下为发布完成后返回的结果：", 14, 21, 160, 16);
    m_answer = Place<QPlainTextEdit>(lower, "返回内容编辑框1", 4, 48, 560, 248);
    m_answer->setReadOnly(true);
    m_post = PlaceButton(lower, "发布文章测试按钮", "发布文章测试", 406, 12, 113, 32);

    // A QPushButton in a QDialog is auto-default unless told otherwise, so Enter in the window
    // could press one of these and even start a post.
    for (QPushButton* button : {set, clear, m_post}) {
        button->setAutoDefault(false);
    }
    connect(set, &QPushButton::clicked, this, &PublishTestWindow::setValue);
    // Empties the edit box only; the selected row keeps its value until setValue() runs.
    connect(clear, &QPushButton::clicked, m_value, &QTextEdit::clear);
    connect(m_post, &QPushButton::clicked, this, &PublishTestWindow::post);
}

std::vector<PublishTestRow> PublishTestWindow::rows() const
{
    std::vector<PublishTestRow> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        rows.emplace_back(item->text(kNameColumn).toStdString(), item->text(kValueColumn).toStdString());
    }
    return rows;
}

void PublishTestWindow::setValue()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        selected.front()->setText(kValueColumn, m_value->toPlainText());
    }
}

void PublishTestWindow::post()
{
    if (m_posting) {
        return;
    }
    // Without a callback the post starts from a default input. The template and the rows are set
    // afterwards, so they replace whatever the callback put there.
    PublishTestInput input = m_currentSite ? m_currentSite() : PublishTestInput{};
    input.templateText = m_template.text;
    input.rows = rows();

    m_posting = true;
    m_post->setEnabled(false);
    m_answer->clear();
    m_answer->setPlaceholderText(QStringLiteral("正在发布……"));

    // The token is taken now because done() replaces m_closed: read later, the member would give
    // the new, unstopped source, and a cancelled post would pass for a finished one.
    m_work.start([this, input = std::move(input), closed = m_closed.get_token()](std::stop_token stop) {
        // The transfer ends when either the window goes (the worker's own token) or it is closed.
        std::stop_source giveUp;
        // HttpLimits takes one token, so both stops feed giveUp. A callback built on a token
        // already stopped runs at once, so closing before the worker gets here still counts.
        const std::stop_callback onWindowGone(stop, [&giveUp] { giveUp.request_stop(); });
        const std::stop_callback onClosed(closed, [&giveUp] { giveUp.request_stop(); });
        HttpLimits limits;
        limits.stop = giveUp.get_token();
        std::string answer = PostPublishTest(input, limits);
        ui::PostToUi(this, [this, answer = std::move(answer), closed] {
            m_posting = false;
            m_post->setEnabled(true);
            m_answer->setPlaceholderText(QString());
            // What a post cut short by closing brought back is no answer of the site's.
            if (!closed.stop_requested()) {
                showAnswer(answer);
            }
        });
    });
}

void PublishTestWindow::showAnswer(const std::string& answer)
{
    m_answer->setPlainText(Qs(answer));
    emit answerShown();
}

void PublishTestWindow::done(int result)
{
    // The stop has to go to the old source, whose token the running post holds; the fresh source
    // then lets a later post start unstopped.
    m_closed.request_stop();
    m_closed = std::stop_source();
    QDialog::done(result);
}

} // namespace zendra
