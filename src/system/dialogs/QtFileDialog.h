// The file dialog on Qt: QFileDialog driven by the OpenFileName record.
#pragma once

#include <QStringList>

#include "FileDialogPort.h"

class QFileDialog;
class QWidget;

namespace zet::dialogs {

class QtFileDialog : public FileDialogPort {
public:
    int GetOpenFileName(OpenFileName& ofn) override;
    int GetSaveFileName(OpenFileName& ofn) override;

    // The NUL-separated filter as Qt name filters: "Sound Files (*.m3u *.mid ...)", with
    // the pattern "*.*" as "*" (every file, also one without a dot).
    static QStringList nameFilters(const std::string& filter);
    // Sets a dialog up from the record as the dialog calls show it: mode, overwrite
    // prompt, filters (the list of types shows the descriptions only), default suffix.
    static void configure(QFileDialog& dialog, const OpenFileName& ofn, bool save);
    // The chosen name with the default extension added when the name has none.
    static std::string withDefaultExt(const std::string& path, const std::string& defExt);
    // Fills file/fileTitle from a chosen path; false when it does not fit maxFile.
    static bool fillResult(OpenFileName& ofn, const std::string& path);

private:
    int run(OpenFileName& ofn, bool save);
};

}  // namespace zet::dialogs
