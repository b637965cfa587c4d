// Colours of the skin (scripts/make-artwork draws the pictures in the same ones).
#pragma once

#include <QColor>

namespace skin {
inline const QColor kAccent{0x34, 0xd6, 0xe6};     // lit cyan
inline const QColor kAccentDim{0x1b, 0x6e, 0x78};  // cyan, unlit
inline const QColor kText{0xe6, 0xf2, 0xf4};       // light text, peak caps
inline const QColor kWell{0x0c, 0x1c, 0x20};       // faint guide lines on black
}  // namespace skin
