#include "CoverArt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>


namespace zet::app {

QString coverArtUrl(const std::string& bytes, const std::string& mime) {
    if (bytes.empty()) return {};
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString ext = mime == "image/png" ? QStringLiteral("png") : mime == "image/gif" ? QStringLiteral("gif") : QStringLiteral("jpg");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/art");
    // Named by content: the same picture is written once, whichever tracks carry it.
    const QString file = folder + QLatin1Char('/') +
                         QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()) +
                         QLatin1Char('.') + ext;
    if (!QFileInfo::exists(file)) {
        if (!QDir().mkpath(folder)) return {};
        QSaveFile out(file);  // a temporary file renamed into place: never half a picture
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) return {};
    }
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
}

}  // namespace zet::app
