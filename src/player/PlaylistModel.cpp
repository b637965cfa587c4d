#include "PlaylistModel.h"

#include "CommonPaths.h"
#include "LocalPath.h"
#include "PlaylistEntry.h"

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= paths_.size()) return {};
    const std::string& path = paths_[static_cast<std::size_t>(index.row())];
    // Paths are kept as bytes; only the screen shows U+FFFD for a byte that is not UTF-8.
    // A title the playlist file gave (#EXTINF, PLS, XSPF, a CUE sheet) shows instead of the name.
    if (role == Qt::DisplayRole) {
        if (const zet::m3u::EntryInfo* info = zet::m3u::entryInfo(path); info && !info->title.empty())
            return QString::fromStdString(info->title);
        const std::string name = CommonPaths::getFileName(path);
        // A station's address that ends in '/' has no last element: it shows whole.
        return zet::dialogs::displayPath(name.empty() ? path : name);
    }
    if (role == Qt::ToolTipRole) return zet::dialogs::displayPath(path);
    return {};
}

void PlaylistModel::append(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const int first = static_cast<int>(paths_.size());
    beginInsertRows({}, first, first + static_cast<int>(paths.size()) - 1);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
    endInsertRows();
}

void PlaylistModel::replace(std::vector<std::string> paths) {
    beginResetModel();
    paths_ = std::move(paths);
    endResetModel();
}
