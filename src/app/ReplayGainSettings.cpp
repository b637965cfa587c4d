/*
 * Reads the ReplayGain mode and preamp from settings and hands both to the audio side in one call.
 */
#include "ReplayGainSettings.h"

#include <QSettings>

#include "ReplayGain.h"

namespace zet::app {

void loadReplayGainSettings() {
    const QSettings s(QStringLiteral("zet"), QStringLiteral("zet"));
    audio::ReplayGainSettings settings;
    settings.mode = audio::parseReplayGainMode(s.value(QStringLiteral("replaygain"), QStringLiteral("track")).toString().toStdString());
    bool ok = false;
    const double preamp = s.value(QStringLiteral("replaygain_preamp"), 0.0).toDouble(&ok);
    // A value that is not a number falls back to 0 dB.
    settings.untaggedDb = ok ? preamp : 0.0;
    audio::setReplayGain(settings);
}

}  // namespace zet::app
