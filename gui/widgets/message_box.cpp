/*
 * Shows modal message boxes or, while recording is active, logs each message and answers it from a
 * queue. Both paths meet in ShowMessage, which looks at one static Recording before it builds a
 * box. MessageBoxRecorder keeps no state of its own: creating one starts afresh and destroying one
 * ends recording, so two must not overlap. Nothing here is locked.
 */
#include "gui/widgets/message_box.h"

#include <QMessageBox>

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
        // With Cancel and Ok queued, the first message gets Cancel, the second Ok, and the third
        // Ok by default.
        return r.answers.isEmpty() ? Answer::Ok : r.answers.takeFirst();
    }
    QMessageBox box(boxIcon(icon), caption, text,
                    buttons == Buttons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

MessageBoxRecorder::MessageBoxRecorder()
{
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
    // The swap empties the log, so the next call returns only newer messages; queued answers stay.
    shown.swap(recording().shown);
    return shown;
}

} // namespace zendra::ui
