/*
 * Shows a modal box or, while recording is on, notes the message and answers it without opening
 * one. ShowMessage settles the caption first, so a recorded message carries the title a real box
 * would have had. MessageBoxRecorder holds no data itself: its constructor and destructor switch
 * one shared static that ShowMessage consults on each call, without locking, so recorder and
 * messages belong on one thread.
 */
#include "gui/widgets/message_box.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace zendra::ui {

namespace {

struct Recording {
    bool active = false;
    QList<Answer> answers;
    QList<ShownMessage> shown;
};

Recording& recording()
{
    static Recording r;
    return r;
}

// There is no default label, so a compiler that checks enum switches can point out an Icon added
// later without a case.
QMessageBox::Icon boxIcon(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// A box sizes itself by its text alone, and a window manager then cuts a title longer than that
// ("Z..."): the title bar also holds the manager's buttons and margins, about this much.
constexpr int kTitleBarExtra = 150;

void makeRoomForTitle(QMessageBox& box, const QString& caption)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // Without a grid there is no row to add, and the box keeps its own width.
    if (grid == nullptr) {
        return;
    }
    // The title font is the manager's, usually a little larger and bolder than the box's own.
    QFont font = box.font();
    font.setBold(true);
    // Integer arithmetic adds a fifth to the measured width before the fixed part: a caption of
    // 200 pixels gives 200 * 6 / 5 + 150 = 390.
    const int width = QFontMetrics(font).horizontalAdvance(caption) * 6 / 5 + kTitleBarExtra;
    // An empty row below the last one, spanning all columns, forces the width without moving the
    // text or buttons. The grid takes ownership of the spacer.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

QMessageBox::StandardButtons standardButtons(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        break;
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::SaveDiscardCancel:
        return QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

Answer answerFor(int pressed)
{
    switch (pressed) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Save:
        return Answer::Save;
    case QMessageBox::Discard:
        return Answer::Discard;
    default:
        return Answer::Cancel;
    }
}

} // namespace

QString DefaultCaption()
{
    return QStringLiteral("ZendraSEO");
}

Answer ShowMessage(QWidget* parent, const QString& text, const QString& title, Icon icon, Buttons buttons)
{
    const QString caption = title.isEmpty() ? DefaultCaption() : title;
    Recording& r = recording();
    if (r.active) {
        r.shown.append({text, caption, icon, buttons});
        if (!r.answers.isEmpty()) {
            // Queued answers go out in order and are not checked against the buttons, so a test
            // must queue ones that fit.
            return r.answers.takeFirst();
        }
        return buttons == Buttons::SaveDiscardCancel ? Answer::Save : Answer::Ok;
    }
    QMessageBox box(boxIcon(icon), caption, text, standardButtons(buttons), parent);
    // Only this set gets its own labels; the other boxes keep Qt's texts. Enter saves, while
    // Escape backs out, so neither key discards edits.
    if (buttons == Buttons::SaveDiscardCancel) {
        box.button(QMessageBox::Save)->setText(QStringLiteral("保存"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("不保存"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    makeRoomForTitle(box, caption);
    return answerFor(box.exec());
}

MessageBoxRecorder::MessageBoxRecorder()
{
    // Replaces the whole state, so answers and messages left from before are dropped.
    recording() = Recording{true, {}, {}};
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    recording() = Recording{};
}

void MessageBoxRecorder::queueAnswers(const QList<Answer>& answers)
{
    recording().answers.append(answers);
}

QList<ShownMessage> MessageBoxRecorder::takeShown()
{
    QList<ShownMessage> shown;
    // The swap leaves the shared list empty, so the next call returns only messages shown after
    // this one.
    shown.swap(recording().shown);
    return shown;
}

} // namespace zendra::ui
