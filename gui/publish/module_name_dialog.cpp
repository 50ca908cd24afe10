/*
 * Checks the typed name in a fixed order (taken, empty, reserved) and passes an accepted one on
 * through nameChosen; no module is created here. A refusal leaves the dialog open with the text as
 * typed, ready to be corrected.
 */
#include "gui/publish/module_name_dialog.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/name_filter.h"
#include "store/run_directory.h"

#include <QLineEdit>
#include <QPushButton>

namespace zendra {

ModuleNameDialog::ModuleNameDialog(std::function<bool(const std::string&)> nameTaken, QWidget* parent)
    : QDialog(parent), m_nameTaken(std::move(nameTaken))
{
    setWindowTitle(QStringLiteral("配置模块名"));
    setFixedSize(302, 104);

    ui::PlaceLabel(this, "", "模块名：", 14, 18, 56, 24);
    m_nameBox = ui::Place<QLineEdit>(this, "编辑框1", 70, 18, 216, 24);
    // setValidator does not take ownership, so the filter is given the box as its parent and is
    // deleted with it.
    m_nameBox->setValidator(new ui::FileNameFilter(m_nameBox));

    auto* ok = ui::PlaceButton(this, "按钮1", "确定", 206, 62, 80, 28);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ModuleNameDialog::confirm);
}

void ModuleNameDialog::confirm()
{
    // With no nameTaken function set, the duplicate check is skipped and the other two still
    // apply.
    const QString name = m_nameBox->text();
    // Taken is asked first: a caller's list may hold the empty name too.
    if (m_nameTaken && m_nameTaken(name.toStdString())) {
        ui::ShowMessage(this, QStringLiteral("模块名重复请重新填写!"), QStringLiteral("模块名称重复"),
                        ui::Icon::Warning);
        return;
    }
    if (name.isEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请填写模块名!"), {}, ui::Icon::Warning);
        return;
    }
    // A module is kept as name + ".ini" beside the program's own settings files.
    if (IsReservedModuleName(name.toStdString())) {
        ui::ShowMessage(this, QStringLiteral("“%1”是程序自己的设置文件名，不能用作模块名，请换一个名字").arg(name),
                        QStringLiteral("模块名称不可用"), ui::Icon::Warning);
        return;
    }
    // Directly connected listeners run before accept(), so they have the name by the time the
    // dialog closes.
    emit nameChosen(name);
    accept();
}

} // namespace zendra
