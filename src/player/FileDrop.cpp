#include "FileDrop.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include <sys/stat.h>

#include "FileKinds.h"
#include "LocalPath.h"
#include "mp3player.h"

namespace zet::player {
namespace {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

}  // namespace

// The plain comparison breaks ties, so that the order is total.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Compare the numbers by value: leading zeros aside, the longer is the larger.
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x[0] == u'0') x = x.mid(1);
            while (y.size() > 1 && y[0] == u'0') y = y.mid(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            i = ei, j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i, ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

namespace {

// Depth first, files and folders of one level sorted together; hidden ones are left out,
// as a file manager leaves them out. Linked folders are not entered, so a link loop cannot
// trap us.
void addFolder(const QString& folder, std::vector<std::string>& out) {
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return naturalLess(a.fileName(), b.fileName()); });
    for (const QFileInfo& e : entries) {
        if (e.isDir()) {
            if (!e.isSymLink()) addFolder(e.filePath(), out);
        } else if (isSoundFile(e.filePath().toStdString())) {
            out.push_back(zet::dialogs::localPathBytes(e.absoluteFilePath()));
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
        if (!url.isLocalFile()) continue;
        // The URL's own bytes: a name that is not UTF-8 survives, where Qt's text would not.
        const std::string path = zet::dialogs::localPathBytes(url);
        const QFileInfo info(url.toLocalFile());
        if (info.isDir()) {
            addFolder(info.absoluteFilePath(), out);
        } else if (isOpenable(path) && isRegularFile(path)) {
            out.push_back(path);
        }
    }
    return out;
}

std::vector<std::string> soundFilesIn(const std::string& folder) {
    std::vector<std::string> out;
    addFolder(QFileInfo(QString::fromStdString(folder)).absoluteFilePath(), out);
    return out;
}

void acceptFileDrops(mp3player& window) {
    window.setAcceptDrops(true);
    window.installEventFilter(new DropHandler(window));
}

}  // namespace zet::player
