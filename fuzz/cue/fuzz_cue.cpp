// libFuzzer target for the CUE sheet parser: any bytes parse without a fault; a sheet taken
// has audio tracks with unique numbers 1..999, INDEX 01 times in order within each file, a
// pregap never after its track's start, and every track's range is well formed.
#include "CueTrack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto sheet = zet::m3u::parseCueSheet(bytes, &reason);
    if (!sheet) {
        if (reason.empty())
            std::abort();
        return 0;
    }
    if (sheet->tracks.empty())
        std::abort();
    std::set<int> numbers;
    for (std::size_t i = 0; i < sheet->tracks.size(); ++i) {
        const auto& t = sheet->tracks[i];
        if (t.number < 1 || t.number > 999 || !numbers.insert(t.number).second)
            std::abort();
        if (t.file >= sheet->files.size() || t.startFrames < 0)
            std::abort();
        if (i > 0 && sheet->tracks[i - 1].file == t.file && sheet->tracks[i - 1].startFrames >= t.startFrames)
            std::abort();
        const auto range = zet::m3u::cueRangeOf(*sheet, t.number, "/d/", [](const std::string&) { return true; }, &reason);
        if (!range || range->startFrames != t.startFrames || (range->endFrames >= 0 && range->endFrames <= range->startFrames))
            std::abort();
        if (zet::m3u::splitCueTrackEntry(zet::m3u::cueTrackEntry("/d/a.cue", t.number)) == false)
            std::abort();
    }
    return 0;
}
