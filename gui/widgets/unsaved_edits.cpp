/*
 * Keeps one flag that tells whether a settings window was changed. Each watched control or model
 * is connected to a lambda that sets it, and only markSaved clears it. The signals do not tell a
 * user's edit from a value set by code, so filling the controls after watching starts counts as an
 * edit too.
 */
#include "gui/widgets/unsaved_edits.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>

namespace zendra::ui {

// Searches the whole widget tree once, so controls created later are not watched.
void UnsavedEdits::watchControls(QWidget* window, std::initializer_list<const QWidget*> skip)
{
    // The list is captured by value, but its elements belong to the caller's expression; the
    // lambda is therefore used only during this call and never stored in a connection.
    const auto skipped = [skip](const QWidget* w) { return std::find(skip.begin(), skip.end(), w) != skip.end(); };
    const auto edited = [this] { m_edited = true; };
    for (QLineEdit* box : window->findChildren<QLineEdit*>()) {
        // A spin box or an editable choice box reports through its own signal.
        const bool inner = qobject_cast<QAbstractSpinBox*>(box->parentWidget()) != nullptr ||
                           qobject_cast<QComboBox*>(box->parentWidget()) != nullptr;
        if (!inner && !box->isReadOnly() && !skipped(box)) {
            connect(box, &QLineEdit::textChanged, this, edited);
        }
    }
    for (QPlainTextEdit* box : window->findChildren<QPlainTextEdit*>()) {
        if (!box->isReadOnly() && !skipped(box)) {
            connect(box, &QPlainTextEdit::textChanged, this, edited);
        }
    }
    // QTextEdit and QPlainTextEdit are unrelated classes in Qt, so neither search finds the
    // other's boxes.
    for (QTextEdit* box : window->findChildren<QTextEdit*>()) {
        if (!box->isReadOnly() && !skipped(box)) {
            connect(box, &QTextEdit::textChanged, this, edited);
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // Plain push buttons hold no state to save; check boxes and radio buttons are checkable
        // and pass.
        if (button->isCheckable() && !skipped(button)) {
            connect(button, &QAbstractButton::toggled, this, edited);
        }
    }
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (!skipped(box)) {
            connect(box, &QComboBox::currentIndexChanged, this, edited);
            // Typing into an editable box can change its text while the index stays the same, so
            // the index signal alone would miss it.
            connect(box, &QComboBox::editTextChanged, this, edited);
        }
    }
    for (QAbstractSpinBox* box : window->findChildren<QAbstractSpinBox*>()) {
        if (!box->isReadOnly() && !skipped(box)) {
            // Typed text is caught at the inner line edit, which the first loop left out.
            connect(box->findChild<QLineEdit*>(), &QLineEdit::textChanged, this, edited);
            // The box sets its own text with that signal blocked: a value set by the arrows or the
            // wheel comes through here only.
            if (auto* numbers = qobject_cast<QSpinBox*>(box)) {
                connect(numbers, &QSpinBox::valueChanged, this, edited);
            }
        }
    }
}

// Covers added and removed rows, a full reset and changed cells; a model must emit these signals
// for its changes to count.
void UnsavedEdits::watchModel(QAbstractItemModel* model)
{
    const auto edited = [this] { m_edited = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, edited);
    connect(model, &QAbstractItemModel::rowsRemoved, this, edited);
    connect(model, &QAbstractItemModel::modelReset, this, edited);
    connect(model, &QAbstractItemModel::dataChanged, this, edited);
}

// Only asks: saving, discarding or staying open is up to the caller, according to the answer.
Answer AskToSaveBeforeClosing(QWidget* window)
{
    return ShowMessage(window, QStringLiteral("设置已修改，关闭前是否保存？"), QStringLiteral("关闭任务配置"),
                       Icon::Question, Buttons::SaveDiscardCancel);
}

} // namespace zendra::ui
