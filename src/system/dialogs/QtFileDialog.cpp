#include "QtFileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>
#include <QWindow>

namespace zet::dialogs {

QStringList QtFileDialog::nameFilters(const std::string& filter) {
    QStringList parts;
    std::size_t at = 0;
    while (at < filter.size()) {
        const std::size_t end = filter.find('\0', at);
        if (end == at) break;  // the double NUL ends the list
        parts << QString::fromStdString(filter.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    QStringList result;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        result << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return result;
}

std::string QtFileDialog::withDefaultExt(const std::string& path, const std::string& defExt) {
    if (defExt.empty() || path.empty()) return path;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    return path + "." + defExt;
}

bool QtFileDialog::fillResult(OpenFileName& ofn, const std::string& path) {
    if (ofn.maxFile != 0 && path.size() >= ofn.maxFile) return false;
    const std::size_t slash = path.find_last_of('/');
    ofn.file = path + '\0';
    ofn.fileTitle = (slash == std::string::npos ? path : path.substr(slash + 1)) + '\0';
    return true;
}

int QtFileDialog::GetOpenFileName(OpenFileName& ofn) { return run(ofn, false); }
int QtFileDialog::GetSaveFileName(OpenFileName& ofn) { return run(ofn, true); }

int QtFileDialog::run(OpenFileName& ofn, bool save) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;

    QWidget* owner = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ofn.owner != 0 && w->internalWinId() == static_cast<WId>(ofn.owner)) owner = w;

    QFileDialog dialog(owner, QString::fromStdString(ofn.title), QString::fromStdString(ofn.initialDir));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open variant accepts a typed name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && (ofn.flags & kOverwritePrompt)));
    const QStringList filters = nameFilters(ofn.filter);
    dialog.setNameFilters(filters);
    if (ofn.filterIndex >= 1 && ofn.filterIndex <= filters.size()) dialog.selectNameFilter(filters[ofn.filterIndex - 1]);
    if (!ofn.defExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(ofn.defExt));

    if (dialog.exec() != QDialog::Accepted) return 0;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return 0;
    const std::string path = withDefaultExt(chosen.first().toStdString(), ofn.defExt);
    return fillResult(ofn, path) ? 1 : 0;
}

}  // namespace zet::dialogs
