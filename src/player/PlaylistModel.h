// What the list box shows: one row per stored path, displaying the path's file name.
// The rows are the window's path store itself, so the two can never get out of step.
#pragma once

#include <QAbstractListModel>
#include <string>
#include <vector>

class PlaylistModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PlaylistModel(const std::vector<std::string>& paths, QObject* parent = nullptr)
        : QAbstractListModel(parent), paths_(paths) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Call around changes of the store.
    void beginAppend(int count);
    void endAppend() { endInsertRows(); }
    void beginReplace() { beginResetModel(); }
    void endReplace() { endResetModel(); }

private:
    const std::vector<std::string>& paths_;
};
