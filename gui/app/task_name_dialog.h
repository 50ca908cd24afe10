#pragma once

#include <QDialog>

class QLineEdit;

namespace zendra {

// The small modal window that asks for the name of a new task. It only filters what is typed;
// whether a name is accepted is up to whoever listens to confirmed(), which closes the dialog
// with accept() once the task exists and otherwise leaves it open with its text.
class TaskNameDialog : public QDialog {
    Q_OBJECT

public:
    explicit TaskNameDialog(QWidget* parent = nullptr);

    QString name() const;

signals:
    void confirmed(const QString& name);

private:
    QLineEdit* m_nameBox;
};

} // namespace zendra
