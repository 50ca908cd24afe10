#pragma once

#include "gui/widgets/background_work.h"
#include "store/file_kinds.h"

#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

class QTableView;
class QWidget;

namespace zendra::ui {

class PairListModel;

// What the keyword and replacement settings windows share: their list and their import.

// A table of the model's rows with fixed row heights, so that a million rows place as fast as
// ten. A double click or the Delete key asks for the row to be deleted; a single click only
// selects, so that looking through the list never raises a question.
QTableView* PlacePairList(QWidget* parent, const char* name, PairListModel* model, const QRect& geometry,
                          int firstColumnWidth, int secondColumnWidth, std::function<void(int row)> deleteRequested);

// Reads a list file the user chose on a worker, turns its bytes into rows with read (the feature's
// own reading rule, so that this shared layer needs no feature) and hands them to done on the
// window's thread: nothing when the file cannot be read. A window that is gone receives nothing.
void ImportPairsFile(BackgroundWork& work, QObject* window, const QString& path,
                     std::function<PairList(std::string_view bytes)> read,
                     std::function<void(std::optional<PairList> rows)> done);

// The message for a settings file that could not be written.
QString WriteFailedMessage(const std::string& fileName);

} // namespace zendra::ui
