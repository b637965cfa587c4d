/*
 * Turns Qt paths back into the raw bytes the filesystem holds. A path is encoded with
 * QFile::encodeName. When it contains U+FFFD and that encoding names nothing, each such component
 * is matched against its folder's entries, decoded the same way, to recover the real bytes. URLs
 * are percent-decoded from their fully encoded path.
 */
#include "LocalPath.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>

namespace zet::dialogs {
namespace {

// lstat, so a dangling symlink still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string bytesOf(const QString& text) {
    const QByteArray b = QFile::encodeName(text);
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The entry of `folder` (with its trailing '/', or empty for the current folder) that Qt
// shows as `name`; empty when there is none.
std::string findEntry(const std::string& folder, const QString& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        // The first entry whose decoded name matches is taken.
        if (QFile::decodeName(e->d_name) == name) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string localPathBytes(const QString& path) {
    std::string bytes = bytesOf(path);
    if (!path.contains(QChar(0xFFFD)) || exists(bytes)) return bytes;
    const QStringList parts = path.split(u'/');
    std::string out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        std::string next = bytesOf(part);
        if (part.contains(QChar(0xFFFD)) && !exists(out + next)) {
            const std::string found = findEntry(out, part);
            if (!found.empty()) next = found;
        }
        out += next;
        // An absolute path splits with an empty first part, which turns back into the leading '/'.
        if (i + 1 < parts.size()) out += '/';
    }
    return out;
}

std::string localPathBytes(const QUrl& url) {
    // The FullyEncoded form keeps every byte as a percent escape, so decoding it yields the raw
    // path bytes.
    const QByteArray b = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

QString displayPath(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace zet::dialogs
