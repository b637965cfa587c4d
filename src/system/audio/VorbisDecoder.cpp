/*
 * Decodes Ogg Vorbis through libvorbisfile into interleaved stereo float for SampledDecoder.
 * tryVorbis probes the descriptor through callbacks that read with pread at their own offset,
 * turns away streams that are unseekable or outside the length, rate and channel limits, and only
 * then moves the descriptor into a decoder. readFile pulls decoded blocks until the request is
 * filled, copying stereo straight and folding other layouts down through raw_. seekFile clamps the
 * target to the stream's length.
 */
#include "VorbisDecoder.h"

#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>

#include "SampledBase.h"

namespace zet::audio {
namespace {

class VorbisDecoder final : public SampledDecoder {
public:
    // `vf` was opened over `io` (which reads the descriptor `fd`); both are owned from here.
    struct Io {
        int fd = -1;
        std::int64_t pos = 0, size = 0;
        // Reads with pread at io->pos, so the descriptor's own file position is never used. It
        // returns whole items, so size 1 and count 4096 read up to 4096 bytes. An error and the
        // end of the file both come back as 0.
        static std::size_t read(void* out, std::size_t size, std::size_t count, void* self) {
            auto* io = static_cast<Io*>(self);
            const std::size_t want = size * count;
            if (want == 0) return 0;
            ssize_t n;
            do n = ::pread(io->fd, out, want, io->pos);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return 0;
            io->pos += n;
            return static_cast<std::size_t>(n) / size;
        }
        // SEEK_SET counts from 0. SEEK_END with offset -10 on a 1000-byte file lands at 990. A
        // negative result is refused and leaves pos where it was.
        static int seek(void* self, ogg_int64_t offset, int whence) {
            auto* io = static_cast<Io*>(self);
            const std::int64_t base = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->size : 0;
            if (base + offset < 0) return -1;
            io->pos = base + offset;
            return 0;
        }
        static long tell(void* self) { return static_cast<long>(static_cast<Io*>(self)->pos); }
    };

    VorbisDecoder(files::UniqueFd fd, std::string name, std::unique_ptr<Io> io, std::unique_ptr<OggVorbis_File> vf,
                  int channels, int fileRate, std::int64_t frames, int outRate)
        : SampledDecoder(std::move(fd), std::move(name), fileRate, outRate),
          io_(std::move(io)),
          vf_(std::move(vf)),
          frames_(frames),
          downmix_(speakerLayout(channels, true)) {
        loudFoldDown_ = downmix_.canClip();
    }
    // The close callback is null, so ov_clear does not close the descriptor.
    ~VorbisDecoder() override { ov_clear(vf_.get()); }

    // 441000 frames at 44100 Hz give 10000 ms; the division truncates.
    std::int64_t lengthMs() const override { return frames_ * 1000 / fileRate_; }

private:
    std::size_t readFile(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            float** pcm = nullptr;
            int section = 0;
            // Asks for at most 4096 frames at a time. The library may return fewer, so the loop
            // runs until the request is filled or the stream stops.
            const long n = ov_read_float(vf_.get(), &pcm, static_cast<int>(std::min<std::size_t>(frames - done, 4096)), &section);
            if (n == OV_HOLE) continue;  // a gap in the stream: play on after it
            // 0 means the end of the stream and a negative value an error; either one returns the
            // frames done so far.
            if (n <= 0) break;
            const vorbis_info* info = ov_info(vf_.get(), -1);
            if (!info || info->channels != downmix_.channels()) break;  // a chained stream of another layout ends it
            const auto count = static_cast<std::size_t>(n);
            const auto ch = static_cast<std::size_t>(info->channels);
            float* dst = out + 2 * done;
            if (downmix_.isStereo()) {
                for (std::size_t i = 0; i < count; ++i) {
                    dst[2 * i] = pcm[0][i];
                    dst[2 * i + 1] = pcm[1][i];
                }
                done += count;
                continue;  // the base class scrubs what it is given
            }
            // raw_ is reused across calls, so it allocates only when a block is larger than any
            // before it.
            raw_.resize(count * ch);
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t c = 0; c < ch; ++c) raw_[i * ch + c] = pcm[c][i];
            scrubNonFinite(raw_.data(), raw_.size());
            downmix_.apply(raw_.data(), out + 2 * done, count);
            done += count;
        }
        return done;
    }

    bool seekFile(std::int64_t frame) override {
        // Frames past the end are clamped: asking for 10^9 in a 441000-frame file seeks to 441000.
        // ov_pcm_seek returns 0 on success.
        return ov_pcm_seek(vf_.get(), std::min(frames_, frame)) == 0;
    }

    // vf_ holds this object's address as its data source, so io_ must live as long as vf_.
    std::unique_ptr<Io> io_;
    std::unique_ptr<OggVorbis_File> vf_;
    const std::int64_t frames_;
    const Downmix downmix_;
    std::vector<float> raw_;
};

}  // namespace

std::unique_ptr<Decoder> tryVorbis(files::UniqueFd& fd, const std::string& path, int outRate) {
    auto io = std::make_unique<VorbisDecoder::Io>();
    io->fd = fd.get();
    // The size is needed for SEEK_END.
    io->size = files::fileSize(fd.get());
    auto vf = std::make_unique<OggVorbis_File>();
    const ov_callbacks callbacks{&VorbisDecoder::Io::read, &VorbisDecoder::Io::seek, nullptr, &VorbisDecoder::Io::tell};
    // ov_test_callbacks reads only enough to identify the stream, and ov_test_open then finishes
    // opening it.
    if (ov_test_callbacks(io.get(), vf.get(), nullptr, 0, callbacks) != 0) return nullptr;  // cleared by the failure
    if (ov_test_open(vf.get()) != 0) {  // cleared by the failure
        return nullptr;
    }
    const vorbis_info* info = ov_info(vf.get(), -1);
    const ogg_int64_t frames = ov_pcm_total(vf.get(), -1);
    if (!info || info->channels < 1 || info->channels > kMaxChannels ||
        info->rate < 1 || info->rate > kMaxRate || !ov_seekable(vf.get()) || !saneLength(frames, info->rate)) {
        ov_clear(vf.get());
        return nullptr;
    }
    const int channels = info->channels;
    const int rate = static_cast<int>(info->rate);
    // The descriptor moves only here, so every earlier return leaves it with the caller.
    return std::make_unique<VorbisDecoder>(std::move(fd), path, std::move(io), std::move(vf), channels, rate, frames,
                                           outRate);
}

}  // namespace zet::audio
