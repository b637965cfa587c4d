// A window wired to fakes of every port: the scripted sound device, the recording
// module plug-in and the scripted file dialog.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QFile>
#include <memory>
#include <vector>

#include "CommonDialogs.h"
#include "CommonMedia.h"
#include "CommonMod.h"
#include "Fakes.h"
#include "mp3player.h"

namespace zet::test {

struct PlayerFixture {
    FakeMci mci;
    ScriptedDevice device;
    FakeModPlug plugin;
    FakeDialog dialog;
    CommonMedia media{mci};
    CommonMod mod{plugin};
    CommonDialogs dialogs{dialog};
    std::unique_ptr<mp3player> w;
    std::vector<QString> problems;
    int exits = 0;

    PlayerFixture() {
        mci.answer = std::ref(device);
        w = std::make_unique<mp3player>(media, mod, dialogs);
        w->exitNow = [this] { ++exits; };
        w->reportProblem = [this](const QString& text) { problems.push_back(text); };
    }
    // The sound device opens only files that exist (it asks for their short form
    // first), so tracks for it are real, empty files in a temporary folder. Returns the
    // full path; lengthMs is what the scripted device reports for it.
    QTemporaryDir folder;
    std::string track(const std::string& name, std::int32_t lengthMs = 60000) {
        const std::string path = folder.path().toStdString() + "/" + name;
        QFile file(QString::fromStdString(path));
        (void)file.open(QIODevice::WriteOnly);
        device.lengths[path] = lengthMs;
        return path;
    }
    // Forget what was sent so far.
    void clearLogs() {
        mci.sent.clear();
        plugin.calls.clear();
    }
};

}  // namespace zet::test
