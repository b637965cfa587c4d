// The ReplayGain choice in the player's settings file (the QSettings "zet"/"zet" file that
// also keeps the face's choices): "replaygain=track|album|off" (default track) and
// "replaygain_preamp=<dB>" for files without tags (default 0). Read once at start-up.
#pragma once

namespace zet::app {

void loadReplayGainSettings();

}  // namespace zet::app
