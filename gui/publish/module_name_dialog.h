#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

namespace zendra {

// Asks for the name of a new module. The name box drops the characters a file name may not hold
// as they are typed; "确定" refuses a name already in use (asked of nameTaken, exact letter case)
// and then an empty one, each with its warning, and otherwise announces the name and closes.
class ModuleNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModuleNameDialog(std::function<bool(const std::string&)> nameTaken, QWidget* parent = nullptr);

signals:
    void nameChosen(const QString& name);

private:
    void confirm();

    std::function<bool(const std::string&)> m_nameTaken;
    QLineEdit* m_nameBox = nullptr;
};

} // namespace zendra
