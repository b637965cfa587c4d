// Sampled sound through libsndfile: WAV in every encoding libsndfile reads, and MPEG
// layers I-III (.mp1, .mp2, .mp3). Frames are turned into stereo and, when the file's rate
// differs from the mixer's, resampled with an SDL_AudioStream.
//
// Threads: open() runs on the UI thread before the source reaches the mixer (all file
// opening happens there, outside the mixer lock). After that the decoder is owned as
// TrackSource.h says: by the render thread while playing, by the UI thread while stopped.
//
// Fast seeking in MPEG files: the decoder can only find a far position by reading every
// frame header up to it (about 60 ms into an hour-long MP3). So a scanner thread opens the
// file a second time at open and seeks that handle to the end, which leaves it with a
// complete frame index. The first seek (UI thread, stopped) waits for the scanner if it is
// still running, then takes its handle as the decoder; every seek after that is fast. The
// scanner owns its handle until it reports done under Scan::mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TrackSource.h"

#include <condition_variable>
#include <mutex>

struct sf_private_tag;
struct _SDL_AudioStream;

namespace zet::audio {

class SndfileSource final : public TrackSource {
public:
    // UI thread. Null when the file cannot be opened or holds no sound.
    static std::shared_ptr<SndfileSource> open(const std::string& path, int mixRate);
    ~SndfileSource() override;
    SndfileSource(const SndfileSource&) = delete;
    SndfileSource& operator=(const SndfileSource&) = delete;

    int fileRate() const { return fileRate_; }

    // Any thread: waits until no frame scan is running any more (for tests, fuzzing and a
    // tidy exit; nothing needs it for playing).
    static void waitForScans();

private:
    SndfileSource(sf_private_tag* file, int channels, int fileRate, std::int64_t frames, int mixRate);
    std::size_t renderPlaying(float* out, std::size_t frames, bool& ended) override;
    bool seekDecoder(std::int64_t ms) override;
    // Reads up to `frames` frames from the file as stereo into `out`; 0 at the end.
    std::size_t readStereo(float* out, std::size_t frames);

    struct Scan {
        std::mutex mutex;
        std::condition_variable doneCv;
        bool done = false;               // guarded by mutex
        sf_private_tag* file = nullptr;  // the scanner's until done, then the UI thread's
        ~Scan();
    };
    void startScan(const std::string& path);

    sf_private_tag* file_;
    std::shared_ptr<Scan> scan_;  // MPEG files until the first seek
    _SDL_AudioStream* stream_ = nullptr;  // null when no resampling is needed
    const int channels_;
    const int fileRate_;
    const std::int64_t frames_;
    bool flushed_ = false;      // the file is drained into the stream
    std::vector<float> raw_;    // one chunk in the file's channel layout
    std::vector<float> chunk_;  // one chunk in stereo, on its way into the stream
};

}  // namespace zet::audio
