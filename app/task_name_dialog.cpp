#include "app/task_name_dialog.h"

#include "store/task_names.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

namespace zendra {

namespace {

// A validator may rewrite the text and the caret before the box shows them, which is exactly
// what the filter needs: typed and pasted text alike pass through it, and the box never shows
// a refused character even for a moment.
class TaskNameFilter : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        const FilteredName filtered = FilterTaskName(input.toStdString(), pos);
        input = QString::fromStdString(filtered.text);
        pos = filtered.caret;
        return Acceptable;
    }
};

} // namespace

TaskNameDialog::TaskNameDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置任务名称"));
    setFixedSize(268, 114);

    auto* label = new QLabel(QStringLiteral("设置新任务名称："), this);
    label->setGeometry(16, 12, 236, 20);

    m_nameBox = new QLineEdit(this);
    m_nameBox->setObjectName(QStringLiteral("编辑框1"));
    m_nameBox->setGeometry(16, 38, 236, 24);
    m_nameBox->setValidator(new TaskNameFilter(m_nameBox));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("按钮1"));
    ok->setGeometry(172, 74, 80, 28);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { emit confirmed(m_nameBox->text()); });
}

QString TaskNameDialog::name() const
{
    return m_nameBox->text();
}

} // namespace zendra
