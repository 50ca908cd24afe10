/*
 * Presents a PairList as a table of two columns, converting a cell to QString only when a view
 * asks for it. Each change to the list sits between Qt's matching begin and end calls, which is
 * how attached views keep in step.
 */
#include "gui/widgets/pair_list_model.h"

#include <iterator>

namespace zendra::ui {

namespace {

QString qs(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

PairListModel::PairListModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers))
{
}

int PairListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_pairs.size());
}

int PairListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant PairListModel::data(const QModelIndex& index, int role) const
{
    // The tool tip repeats the cell's text, so a text cut off by a narrow column can still be
    // read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole) || index.row() >= rowCount()) {
        return {};
    }
    const auto& [first, second] = m_pairs[static_cast<std::size_t>(index.row())];
    return qs(index.column() == 0 ? first : second);
}

QVariant PairListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headers.size()) {
        return {};
    }
    return m_headers[section];
}

void PairListModel::append(std::pair<std::string, std::string> row)
{
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_pairs.push_back(std::move(row));
    endInsertRows();
}

void PairListModel::append(PairList rows)
{
    // With no rows the range below would end before it starts, which beginInsertRows does not
    // allow.
    if (rows.empty()) {
        return;
    }
    const int at = rowCount();
    // The last row is inclusive: 3 rows added to 5 are announced as 5 to 7.
    beginInsertRows({}, at, at + static_cast<int>(rows.size()) - 1);
    if (m_pairs.empty()) {
        m_pairs = std::move(rows);
    } else {
        m_pairs.insert(m_pairs.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    endInsertRows();
}

void PairListModel::removeAt(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    beginRemoveRows({}, row, row);
    m_pairs.erase(m_pairs.begin() + row);
    endRemoveRows();
}

void PairListModel::clear()
{
    // A reset also works on an empty list, where there would be no row range to announce.
    beginResetModel();
    m_pairs.clear();
    endResetModel();
}

} // namespace zendra::ui
