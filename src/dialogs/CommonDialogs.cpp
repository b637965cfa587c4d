/*
 * Turns a FileDialogInfo into a request for the dialog port, then copies the chosen path and name
 * back. Open and save share one path and differ only in the overwrite prompt.
 */
#include "CommonDialogs.h"

#include <algorithm>

// Every '|' becomes a NUL, and two more NULs end the list, so an empty filter yields just those
// two.
std::string CommonDialogs::makeDialogFilter(const std::string& filter) {
    std::string result = filter;
    std::replace(result.begin(), result.end(), '|', '\0');
    result.append(2, '\0');
    return result;
}

Module1::Flag CommonDialogs::showOpenDialog(FileDialogInfo& info, std::uintptr_t ownerWnd) {
    return show(info, ownerWnd, false);
}

Module1::Flag CommonDialogs::showSaveDialog(FileDialogInfo& info, std::uintptr_t ownerWnd) {
    return show(info, ownerWnd, true);
}

Module1::Flag CommonDialogs::show(FileDialogInfo& info, std::uintptr_t ownerWnd, bool save) {
    zet::dialogs::OpenFileName ofn;
    ofn.owner = ownerWnd;
    ofn.filter = makeDialogFilter(info.filter);
    // Index 1 preselects the first description and pattern pair.
    ofn.filterIndex = 1;
    // Paths of any length the file system allows come back whole.
    ofn.maxFile = 0;
    ofn.maxFileTitle = 0;
    ofn.initialDir = info.initDir;
    ofn.title = info.title;
    ofn.flags = save ? zet::dialogs::kOverwritePrompt : 0;
    ofn.defExt = info.defExt;

    const int rc = save ? port_.GetSaveFileName(ofn) : port_.GetOpenFileName(ofn);
    // Read back also after a cancel, which leaves both empty.
    info.fileName = Module1::trimAtNul(ofn.file);
    info.fileTitle = Module1::trimAtNul(ofn.fileTitle);
    return Module1::toFlag(rc != 0);
}
