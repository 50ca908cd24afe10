#pragma once

#include "store/file_kinds.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace zendra::ui {

// A two-column list of text pairs (keyword entries, replacement rules) kept as the core's
// PairList. Texts become QStrings only for the rows a view shows, so a list of a million rows
// costs its UTF-8 text once and nothing more.
class PairListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    PairListModel(QStringList headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const PairList& pairs() const { return m_pairs; }
    std::size_t size() const { return m_pairs.size(); }
    void append(std::pair<std::string, std::string> row);
    // Many rows in one step: the view is told once.
    void append(PairList rows);
    void removeAt(int row);
    void clear();

private:
    QStringList m_headers;
    PairList m_pairs;
};

} // namespace zendra::ui
