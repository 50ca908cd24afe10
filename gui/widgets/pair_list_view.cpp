/*
 * Builds the table for a list of pairs and loads such a list from a file in the background. The
 * table never deletes a row itself: it passes the row number to the caller's callback, which
 * decides. An import passes from the worker, where the file is read and parsed, to the window's
 * thread, where the result is delivered.
 */
#include "gui/widgets/pair_list_view.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pair_list_model.h"

#include <QHeaderView>
#include <QShortcut>
#include <QTableView>

#include <filesystem>

namespace zendra::ui {

QTableView* PlacePairList(QWidget* parent, const char* name, PairListModel* model, const QRect& geometry,
                          int firstColumnWidth, int secondColumnWidth, std::function<void(int row)> deleteRequested)
{
    auto* list = Place<QTableView>(parent, name, geometry.x(), geometry.y(), geometry.width(), geometry.height());
    // The model comes before the column widths, because the header has no columns to size until it
    // is set.
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(20);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setColumnWidth(0, firstColumnWidth);
    list->setColumnWidth(1, secondColumnWidth);
    // This connection copies the callback and the shortcut below moves it, so their order matters.
    QObject::connect(list, &QTableView::doubleClicked, parent,
                     [deleteRequested](const QModelIndex& index) { deleteRequested(index.row()); });
    auto* deleteKey = new QShortcut(QKeySequence::Delete, list);
    QObject::connect(deleteKey, &QShortcut::activated, parent, [list, deleteRequested = std::move(deleteRequested)] {
        // With no current row, as in an empty list, the key does nothing.
        if (list->currentIndex().isValid()) {
            deleteRequested(list->currentIndex().row());
        }
    });
    return list;
}

void ImportPairsFile(BackgroundWork& work, QObject* window, const QString& path,
                     std::function<PairList(std::string_view bytes)> read,
                     std::function<void(std::optional<PairList> rows)> done)
{
    work.start([window, path, read = std::move(read), done = std::move(done)](std::stop_token) {
        const std::optional<std::string> bytes = ReadPickedFileBytes(std::filesystem::path(path.toStdU16String()));
        std::optional<PairList> rows;
        // An unreadable file leaves rows without a value, while a readable one that yields no
        // pairs gives an empty list, so done can tell them apart.
        if (bytes) {
            rows = read(*bytes);
        }
        // The lambda is mutable so that the rows can be moved on to done instead of copied.
        PostToUi(window, [done, rows = std::move(rows)]() mutable { done(std::move(rows)); });
    });
}

QString WriteFailedMessage(const std::string& fileName)
{
    return QStringLiteral("无法写入文件：%1，设置没有全部保存").arg(Qs(fileName));
}

} // namespace zendra::ui
