// The text of the play-time label: elapsed time, or time left with a leading "-".
#pragma once

#include <QString>
#include <cstdint>

namespace timedisplay {

// "hh:mm:ss" of positionMs (whole seconds, rounded down), or with `remaining` "-hh:mm:ss"
// of what is left of lengthMs. Hours take two digits or more; negative inputs read as 0,
// a position past the length as the length. With no known length (0) the time left
// cannot be told, and the elapsed time shows instead.
QString format(std::int64_t positionMs, std::int64_t lengthMs, bool remaining);

inline const QString kZero = QStringLiteral("00:00:00");

}  // namespace timedisplay
