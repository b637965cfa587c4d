// Arbitrary bytes opened as a sampled file: the first byte picks the extension and the output
// rate, the rest is the file. Whatever opens is read, seeked to its middle and past its end,
// and read again, a bounded number of frames each time; lengths must stay sane.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SampledDecoder.h"
#include "SoundFixtures.h"

namespace {

// A seed's first byte is its extension's index here plus the table's size times its rate's
// index: a longer table changes what a first byte means, so the seeds' are then made anew.
const char* const kExt[] = {"wav", "mp3", "mp2", "mp1", "aiff", "flac", "ogg", "opus", "m4a", "aac",
                            "wv",  "ape", "mpc", "tta", "wma",  "ac3",  "eac3", "mp4", "oga"};
const int kRates[] = {48000, 44100, 22050, 96000};

std::size_t readUpTo(zet::audio::Decoder& d, std::vector<float>& buf, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t got = d.read(buf.data(), std::min<std::size_t>(buf.size() / 2, frames - done));
        if (got == 0) break;
        if (got > buf.size() / 2) __builtin_trap();
        done += got;
    }
    return done;
}

}  // namespace

// libvorbis 1.3.7 loses its codec setup when an Ogg Vorbis header is damaged in some ways
// (in libsndfile's reader and in libvorbisfile alike): a leak in the system's library that
// we cannot mend, so it is not counted.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zet::testing::TempDir dir;
    if (size < 1) return 0;
    const std::string path = dir.file(std::string("f.") + kExt[data[0] % std::size(kExt)]);
    const int rate = kRates[(data[0] / std::size(kExt)) % std::size(kRates)];
    zet::testing::writeBytes(path, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    {
        auto d = zet::audio::openSampled(path, rate);
        if (d && d->prepare()) {
            const std::int64_t length = d->lengthMs();
            if (length <= 0) __builtin_trap();
            std::vector<float> buf(2 * 4096);
            readUpTo(*d, buf, 48000);
            d->seekMs(length / 2);
            readUpTo(*d, buf, 20000);
            d->seekMs(length + 1000);
            readUpTo(*d, buf, 20000);
            d->seekMs(0);
            readUpTo(*d, buf, 4096);
            d->cancel();
        }
    }
    // No scanner may still hold memory when libFuzzer counts what is left.
    zet::audio::waitForSampledScans();
    return 0;
}
