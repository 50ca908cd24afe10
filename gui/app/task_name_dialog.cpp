/*
 * Builds a fixed-size form by hand and sends the box's text out through a signal, without closing
 * itself.
 */
#include "gui/app/task_name_dialog.h"

#include "gui/widgets/name_filter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace zendra {

TaskNameDialog::TaskNameDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置任务名称"));
    setFixedSize(268, 114);

    auto* label = new QLabel(QStringLiteral("设置新任务名称："), this);
    label->setGeometry(16, 12, 236, 20);

    m_nameBox = new QLineEdit(this);
    m_nameBox->setObjectName(QStringLiteral("编辑框1"));
    m_nameBox->setGeometry(16, 38, 236, 24);
    // setValidator() takes no ownership, so the box is made the parent to delete the filter.
    m_nameBox->setValidator(new ui::FileNameFilter(m_nameBox));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("按钮1"));
    ok->setGeometry(172, 74, 80, 28);
    // Enter in the name box then takes the same path as a click.
    ok->setDefault(true);
    // An empty box is emitted too, so listeners must handle an empty name.
    connect(ok, &QPushButton::clicked, this, [this] { emit confirmed(m_nameBox->text()); });
}

QString TaskNameDialog::name() const
{
    return m_nameBox->text();
}

} // namespace zendra
