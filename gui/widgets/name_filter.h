#pragma once

#include <QValidator>

namespace zendra::ui {

// Keeps out of a name box the characters a file or folder name of ours may not hold (task and
// module names become paths). A validator sees typed and pasted text before the box shows it,
// so a refused character never appears even for a moment; the caret keeps its distance from the
// end of the text.
class FileNameFilter : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

} // namespace zendra::ui
