#include "FolderFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "FileKinds.h"
#include "LocalPath.h"

namespace zet::player {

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

// Depth first, files and folders of one level sorted together; hidden ones are left out,
// as a file manager leaves them out. Linked folders are not entered, so a link loop cannot
// trap us.
namespace {

// Walks one folder; `budget` counts the entries still to look at, so that a drop or a
// command line naming "/" or a huge tree ends in a moment instead of stalling the player.
void walk(const QString& folder, std::vector<std::string>& out, std::size_t& budget) {
    if (budget == 0) return;
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return naturalLess(a.fileName(), b.fileName()); });
    for (const QFileInfo& e : entries) {
        if (budget == 0 || out.size() >= kMaxFolderFiles) return;
        --budget;
        if (e.isDir()) {
            if (!e.isSymLink()) walk(e.filePath(), out, budget);
        } else if (isSoundFile(e.filePath().toStdString())) {
            out.push_back(zet::dialogs::localPathBytes(e.absoluteFilePath()));
        }
    }
}

}  // namespace

void addSoundFilesUnder(const QString& folder, std::vector<std::string>& out) {
    std::size_t budget = kMaxFolderEntries;
    walk(folder, out, budget);
}

std::vector<std::string> soundFilesIn(const std::string& folder) {
    std::vector<std::string> out;
    addSoundFilesUnder(QFileInfo(QString::fromStdString(folder)).absoluteFilePath(), out);
    return out;
}

}  // namespace zet::player
