/*
 * Turns drops on the player window into a list of openable paths and hands that list to the
 * window's openPaths. An event filter on the window accepts drags that carry at least one local
 * file or stream address. On drop, droppedFiles expands folders, keeps stream addresses and skips
 * other files, in drop order.
 */
#include "FileDrop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include <sys/stat.h>

#include "FileKinds.h"
#include "FolderFiles.h"
#include "LocalPath.h"
#include "StreamAddress.h"
#include "mp3player.h"

namespace zet::player {
namespace {

// stat follows symbolic links, so a link to a regular file counts; a missing path gives false.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // One acceptable URL is enough to accept the whole drag; droppedFiles sorts out the rest
    // later.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) {
        return u.isLocalFile() || zet::files::isStreamAddress(u.toString().toStdString());
    });
}

}  // namespace

namespace {

class DropHandler : public QObject {
public:
    explicit DropHandler(mp3player& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events for any other watched object pass on unchanged.
        if (watched != &window_) return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDropEvent*>(event);
            // Drags with other content are left to the window's own handling.
            if (!hasLocalFiles(e->mimeData())) return false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!hasLocalFiles(e->mimeData())) return false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // The paths go through the same path that Open uses.
            window_.openPaths(droppedFiles(*e->mimeData()));
            return true;
        }
        default:
            return false;
        }
    }

private:
    mp3player& window_;
};

}  // namespace

std::vector<std::string> droppedFiles(const QMimeData& data) {
    std::vector<std::string> out;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            // A station's address dragged from a browser plays as a track of its own.
            const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
            if (zet::files::isStreamAddress(address)) out.push_back(address);
            continue;
        }
        // The URL's own bytes: a name that is not UTF-8 survives, where Qt's text would not.
        const std::string path = zet::dialogs::localPathBytes(url);
        // The folder test uses Qt's decoded path, while the file tests use the raw bytes.
        const QFileInfo info(url.toLocalFile());
        if (info.isDir()) {
            addSoundFilesUnder(info.absoluteFilePath(), out);
        } else if (isOpenable(path) && isRegularFile(path)) {
            out.push_back(path);
        }
    }
    return out;
}

void acceptFileDrops(mp3player& window) {
    window.setAcceptDrops(true);
    // The filter is a child of the window, so it is deleted along with it.
    window.installEventFilter(new DropHandler(window));
}

}  // namespace zet::player
