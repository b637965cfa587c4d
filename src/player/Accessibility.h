// Names and descriptions for screen readers: every picture button, the random toggle,
// the close button, the position bar and the playlist.
#pragma once

class mp3player;

namespace zet::player {

// The name is the control's tool tip (or what a tip would say); the description tells
// what it does and its key.
void describeControls(mp3player& window);

}  // namespace zet::player
