// Names and descriptions for screen readers: every picture button, the random toggle,
// the close button, the position bar, the playlist and the three displays. The title box
// tells its title (and announces a new one), the time box its text with a press action
// that switches to the time left, the bar its place as time ("1:23 of 4:56"). Hidden
// top-level windows (the module player's host) are left out of the tree.
#pragma once

#include <QString>
#include <cstdint>

class mp3player;

namespace zet::player {

// The name is the control's tool tip (or what a tip would say); the description tells
// what it does and its key.
void describeControls(mp3player& window);

// Tells screen readers that the title box shows another title.
void announceTitle(mp3player& window);

// "1:23 of 4:56" (hours when the track has them); with no length known, the percent.
QString barValueText(int percent, std::int64_t lengthMs);

}  // namespace zet::player
