/*
 * Disables a window's controls and lays an explanatory label over them, sized once from the
 * window's current rectangle.
 */
#include "gui/widgets/no_task_cover.h"

#include <QLabel>

namespace zendra::ui {

QString NoTaskReason()
{
    return QStringLiteral("没有选择任务：请先在主窗口的任务列表中选择一个任务，再打开这个设置窗口。");
}

QLabel* CoverForNoTask(QWidget* window)
{
    // Direct children are enough, since Qt disables their descendants with them. This runs before
    // the label exists, so the label itself stays enabled.
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        control->setEnabled(false);
    }
    auto* cover = new QLabel(NoTaskReason(), window);
    cover->setObjectName(QStringLiteral("无任务提示"));
    cover->setGeometry(window->rect());
    cover->setAlignment(Qt::AlignCenter);
    cover->setWordWrap(true);
    cover->setMargin(24);
    // Translucent, so that the user still sees which window this is.
    cover->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 255, 255, 215); color: #202020; "
                                        "font-size: 14px; font-weight: bold; }"));
    cover->raise();
    // A child added to an already visible window stays hidden until shown.
    cover->show();
    return cover;
}

} // namespace zendra::ui
