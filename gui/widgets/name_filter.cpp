/*
 * Passes text and caret through FilterTaskName and accepts the result, so input is rewritten
 * rather than refused.
 */
#include "gui/widgets/name_filter.h"

#include "store/task_names.h"

namespace zendra::ui {

QValidator::State FileNameFilter::validate(QString& input, int& pos) const
{
    const FilteredName filtered = FilterTaskName(input.toStdString(), pos);
    input = QString::fromStdString(filtered.text);
    pos = filtered.caret;
    return Acceptable;
}

} // namespace zendra::ui
