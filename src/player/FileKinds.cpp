/*
 * Tells from a path's name what kind of file it is, for opening and dropping, and lists the MIME
 * types the player opens.
 */
#include "FileKinds.h"

#include "Module1.h"
#include "SoundKinds.h"

namespace zet::player {

bool isPlaylistFile(std::string_view path) { return kinds::engineOf(path) == kinds::Engine::Playlist; }

bool isSoundFile(std::string_view path) { return Module1::isMciKind(path) || Module1::isModKind(path); }

const QStringList& openableMimeTypes() {
    // The list is built on the first call and reused after that.
    static const QStringList types = [] {
        QStringList list;
        for (const std::string& type : kinds::mimeTypes()) list << QString::fromStdString(type);
        return list;
    }();
    return types;
}

}  // namespace zet::player
