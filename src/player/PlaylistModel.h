// What the list box shows: one row per playlist entry, displaying the title its playlist
// file gave it (PlaylistEntry.h), or else the path's file name.
// It keeps its own copy of the paths, which the controller's signals keep in step.
#pragma once

#include <QAbstractListModel>
#include <string>
#include <vector>

class PlaylistModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PlaylistModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(const std::vector<std::string>& paths);
    void replace(std::vector<std::string> paths);

private:
    std::vector<std::string> paths_;
};
