/*
 * Opens sampled files through libsndfile and plays them as stereo at the mixer's rate. open checks
 * the file and its header, then builds the source; the constructor sets up an SDL_AudioStream when
 * the rates differ, and a buffer in the file's layout when it is not stereo. renderPlaying reads
 * through readStereo, either straight into the output or through the stream. For MPEG files,
 * startScan starts a detached thread on a second handle, and the first seekDecoder takes that
 * handle over. The process-wide count in scans() lets waitForScans wait for every scanner.
 */
#include "SndfileSource.h"

#include "LazyLibs.h"
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace zet::audio {
namespace {

constexpr std::size_t kChunkFrames = 1024;
constexpr int kMaxChannels = 256;
// 2^50 frames times 1000 stays below 2^60, well inside a signed 64-bit value.
constexpr sf_count_t kMaxFrames = sf_count_t{1} << 50;  // keeps frames * 1000 in range

// Scans in flight. Never destroyed: a detached scanner may outlive static destruction.
struct ScanCount {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
ScanCount& scans() {
    static auto* count = new ScanCount;
    return *count;
}

// A path with an embedded NUL is refused, because c_str() would cut it at the NUL and stat a
// different file.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

}  // namespace

std::shared_ptr<SndfileSource> SndfileSource::open(const std::string& path, int mixRate) {
    // A FIFO or device node would block the UI thread in sf_open.
    if (mixRate <= 0 || !isRegularFile(path)) return nullptr;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    // seekable is required because seekDecoder seeks the handle. For example, 44 frames at 44100
    // Hz gives 44000 < 44100, so the file is refused.
    if (info.frames <= 0 || info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 ||
        info.samplerate > 1'000'000 || !info.seekable ||
        info.frames > kMaxFrames || info.frames * 1000 < info.samplerate) {
        // Shorter than a millisecond counts as no sound, as for MIDI files.
        sf_close(file);
        return nullptr;
    }
    std::shared_ptr<SndfileSource> source(new SndfileSource(file, info.channels, info.samplerate, info.frames, mixRate));
    // When resampling is needed but no stream could be made, the source is dropped, and its
    // destructor closes the file.
    if (info.samplerate != mixRate && !source->stream_) return nullptr;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) source->startScan(path);
    return source;
}

SndfileSource::SndfileSource(SNDFILE* file, int channels, int fileRate, std::int64_t frames, int mixRate)
    : TrackSource(mixRate, frames * 1000 / fileRate),
      file_(file),
      channels_(channels),
      fileRate_(fileRate),
      frames_(frames) {
    // With no SDL, stream_ stays null and open refuses the source; chunk_ is needed only when
    // feeding the stream.
    if (fileRate_ != mixRate && sdlApi()) {
        stream_ = sdlApi()->SDL_NewAudioStream(AUDIO_F32SYS, kChannels, fileRate_, AUDIO_F32SYS, kChannels, mixRate);
        chunk_.resize(kChunkFrames * kChannels);
    }
    // raw_ is used by readStereo only when the file is not stereo.
    if (channels_ != kChannels) raw_.resize(kChunkFrames * static_cast<std::size_t>(channels_));
}

SndfileSource::Scan::~Scan() {
    if (file) sf_close(file);
}

void SndfileSource::waitForScans() {
    std::unique_lock lk(scans().mutex);
    scans().idle.wait(lk, [] { return scans().running == 0; });
}

void SndfileSource::startScan(const std::string& path) {
    auto scan = std::make_shared<Scan>();
    {
        std::lock_guard lk(scans().mutex);
        // The count goes up before the thread exists, so waitForScans cannot return early; the
        // catch below undoes it if the thread cannot start.
        ++scans().running;
    }
    try {
        // Detached, so that closing a track never waits for its scan; the scanner keeps its
        // own reference to the shared state.
        std::thread([scan, path, frames = frames_]() mutable {
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            // The frame count tells whether the same file was opened. Seeking to the last frame
            // makes the decoder read every header and build its index.
            if (file && info.frames == frames) {
                sf_seek(file, frames - 1, SEEK_SET);
            } else if (file) {
                sf_close(file);  // not the same file any more
                file = nullptr;
            }
            {
                std::lock_guard lk(scan->mutex);
                scan->file = file;
                scan->done = true;
                scan->doneCv.notify_all();
            }
            // The thread's reference is dropped before the count goes down. If the source has
            // already let go, the handle is closed before waitForScans can return.
            scan.reset();  // the handle is closed here when nobody wants it any more
            std::lock_guard lk(scans().mutex);
            if (--scans().running == 0) scans().idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lk(scans().mutex);
        --scans().running;
        return;  // no thread: seeks simply scan on the decoder itself
    }
    scan_ = std::move(scan);
}

SndfileSource::~SndfileSource() {
    if (stream_) sdlApi()->SDL_FreeAudioStream(stream_);
    sf_close(file_);
}

std::size_t SndfileSource::readStereo(float* out, std::size_t frames) {
    if (channels_ == kChannels) {
        const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // raw_ holds one chunk only, so a read is capped at kChunkFrames; renderPlaying loops for the
    // rest.
    frames = std::min(frames, kChunkFrames);
    const sf_count_t got = sf_readf_float(file_, raw_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) return 0;
    const auto n = static_cast<std::size_t>(got);
    const auto ch = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < n; ++i) {
        // Mono goes to both sides; more than two channels keep the front pair.
        const float* in = raw_.data() + i * ch;
        out[2 * i] = in[0];
        out[2 * i + 1] = ch == 1 ? in[0] : in[1];
    }
    return n;
}

std::size_t SndfileSource::renderPlaying(float* out, std::size_t frames, bool& ended) {
    std::size_t done = 0;
    if (!stream_) {
        while (done < frames) {
            const std::size_t got = readStereo(out + done * kChannels, frames - done);
            if (got == 0) {
                ended = true;
                break;
            }
            done += got;
        }
        return done;
    }
    constexpr int kFrameBytes = static_cast<int>(sizeof(float)) * kChannels;
    while (done < frames) {
        // Available bytes are turned into whole stereo frames; for example, 8192 bytes give 1024
        // frames.
        const int avail = sdlApi()->SDL_AudioStreamAvailable(stream_) / kFrameBytes;
        if (avail > 0) {
            const int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(avail), frames - done));
            const int got = sdlApi()->SDL_AudioStreamGet(stream_, out + done * kChannels, want * kFrameBytes);
            if (got <= 0) {
                ended = true;
                break;
            }
            done += static_cast<std::size_t>(got / kFrameBytes);
            continue;
        }
        // After the flush, the stream's remaining tail has already been drained above, so nothing
        // is left to play.
        if (flushed_) {
            ended = true;
            break;
        }
        const std::size_t got = readStereo(chunk_.data(), kChunkFrames);
        if (got == 0) {
            // The flush pushes out what the resampler still holds back; flushed_ keeps the file
            // from being read again.
            sdlApi()->SDL_AudioStreamFlush(stream_);
            flushed_ = true;
        } else if (sdlApi()->SDL_AudioStreamPut(stream_, chunk_.data(), static_cast<int>(got) * kFrameBytes) != 0) {
            ended = true;
            break;
        }
    }
    return done;
}

bool SndfileSource::seekDecoder(std::int64_t ms) {
    if (scan_) {
        std::unique_lock lk(scan_->mutex);
        // Only the first seek waits. If the scanner's handle is null, the current decoder stays
        // and scans on its own.
        scan_->doneCv.wait(lk, [&] { return scan_->done; });
        if (scan_->file) {
            sf_close(file_);
            file_ = std::exchange(scan_->file, nullptr);
        }
        lk.unlock();
        scan_.reset();
    }
    // Sound buffered for the old position is thrown away, and flushed_ is reset so that reading
    // resumes at the new one.
    if (stream_) sdlApi()->SDL_AudioStreamClear(stream_);
    flushed_ = false;
    // For example, 1500 ms at 44100 Hz gives frame 66150; a position past the end is clamped to
    // frames_.
    const sf_count_t frame = std::min<sf_count_t>(frames_, ms * fileRate_ / 1000);
    return sf_seek(file_, frame, SEEK_SET) >= 0;
}

}  // namespace zet::audio
