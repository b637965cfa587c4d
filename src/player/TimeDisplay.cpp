#include "TimeDisplay.h"

#include <algorithm>

namespace timedisplay {

QString format(std::int64_t positionMs, std::int64_t lengthMs, bool remaining) {
    positionMs = std::max<std::int64_t>(positionMs, 0);
    lengthMs = std::max<std::int64_t>(lengthMs, 0);
    if (lengthMs > 0) positionMs = std::min(positionMs, lengthMs);
    const bool left = remaining && lengthMs > 0;
    // Time left counts up to the next whole second, so it reaches 0 with the end.
    const std::int64_t seconds = left ? (lengthMs - positionMs + 999) / 1000 : positionMs / 1000;
    return QStringLiteral("%1%2:%3:%4")
        .arg(left ? QStringLiteral("-") : QString())
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace timedisplay
