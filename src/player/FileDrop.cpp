#include "FileDrop.h"

#include <QCollator>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "FileKinds.h"
#include "mp3player.h"

namespace zet::player {
namespace {

bool hasLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

// Depth first, files and folders of one level sorted together the way people read numbers
// ("2 - x" before "10 - y"). Linked folders are not entered, so a link loop cannot trap us.
void addFolder(const QString& folder, const QCollator& order, std::vector<std::string>& out) {
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::sort(entries.begin(), entries.end(),
              [&](const QFileInfo& a, const QFileInfo& b) { return order.compare(a.fileName(), b.fileName()) < 0; });
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            if (!e.isSymLink()) addFolder(e.filePath(), order, out);
        } else if (isSoundFile(e.filePath().toStdString())) {
            out.push_back(e.absoluteFilePath().toStdString());
        }
    }
}

class DropHandler : public QObject {
public:
    explicit DropHandler(mp3player& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDropEvent*>(event);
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
            for (const std::string& path : droppedFiles(*e->mimeData())) window_.openPath(path);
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
    QCollator order;
    order.setNumericMode(true);
    order.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::string> out;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir()) {
            addFolder(info.absoluteFilePath(), order, out);
        } else if (info.isFile() && isOpenable(info.filePath().toStdString())) {
            out.push_back(info.absoluteFilePath().toStdString());
        }
    }
    return out;
}

void acceptFileDrops(mp3player& window) {
    window.setAcceptDrops(true);
    window.installEventFilter(new DropHandler(window));
}

}  // namespace zet::player
