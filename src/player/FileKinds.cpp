#include "FileKinds.h"

#include "Module1.h"

namespace zet::player {

bool isPlaylistFile(std::string_view path) { return Module1::upperExt(path) == "M3U"; }

bool isSoundFile(std::string_view path) { return Module1::isMciKind(path) || Module1::isModKind(path); }

const QStringList& openableMimeTypes() {
    static const QStringList types{
        QStringLiteral("audio/mpeg"),  QStringLiteral("audio/mp2"),   QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/midi"),  QStringLiteral("audio/x-mod"), QStringLiteral("audio/x-s3m"),
        QStringLiteral("audio/x-it"),  QStringLiteral("audio/x-xm"),  QStringLiteral("audio/x-stm"),
        QStringLiteral("audio/x-mpegurl"),
    };
    return types;
}

}  // namespace zet::player
