// The small parsers of the player's core: the sound device's number replies, path
// splitting and extension kinds, and the dialog filter text turned into Qt filters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "CommonPaths.h"
#include "Module1.h"
#include "QtFileDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    (void)CommonMedia::readNumber(text);

    const std::string dir = CommonPaths::getFileDir(text);
    const std::string name = CommonPaths::getFileName(text);
    // Splitting never loses or invents characters.
    if (dir + name != text) __builtin_trap();
    const std::string ext = CommonPaths::getFileExt(text);
    if (ext.size() > name.size()) __builtin_trap();
    (void)CommonPaths::getFileDirNoSep(text);
    (void)Module1::isMciKind(text);
    (void)Module1::isModKind(text);

    const QStringList filters = zet::dialogs::QtFileDialog::nameFilters(CommonDialogs::makeDialogFilter(text));
    if (filters.size() > static_cast<int>(size) + 1) __builtin_trap();
    (void)zet::dialogs::QtFileDialog::withDefaultExt(text, "m3u");
    return 0;
}
