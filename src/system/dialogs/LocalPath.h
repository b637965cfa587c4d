// Paths are bytes on Linux, and a file's name need not be UTF-8; Qt holds names as text and
// turns bytes that are not UTF-8 into U+FFFD. These two turn one into the other for the
// player: the bytes of the file a dialog, a drop or a folder listing named (so that it
// opens, plays and saves into a playlist exactly), and readable text for the screen.
//
// Threads: any.
#pragma once

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>

namespace zet::dialogs {

// The bytes of the path Qt's text names. Names that are not UTF-8 come back from Qt with
// U+FFFD in them; such a part of the path is looked up in its folder (the first entry whose
// name Qt shows as the same text), so the file is found as it is on disk.
std::string localPathBytes(const QString& path);

// The bytes of a file:// URL's path, exactly as its percent-escapes give them.
std::string localPathBytes(const QUrl& url);

// Text for the screen: UTF-8 as it is, any other byte shown as U+FFFD.
QString displayPath(std::string_view bytes);

}  // namespace zet::dialogs
