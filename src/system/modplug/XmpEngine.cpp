#include "XmpEngine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <soxr.h>
#include <xmp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zet::modplug {
namespace {

// libxmp mixes at up to XMP_MAX_SRATE; for a faster output it mixes at this rate and soxr
// takes it the rest of the way (no images above the mixing rate's band, as a straight line
// between frames would leave).
constexpr int kHighRateBase = 48000;

// One of the module's songs (libxmp's "sequences"): where it starts in the order list and
// where it lies on the module's time line, which plays the songs one after the other.
struct Song {
    int entryOrder = 0;
    double startSeconds = 0.0;
    double seconds = 0.0;
};

// Module names are plain bytes from the days before Unicode; read them as Latin-1, drop
// control characters and the padding at the end.
std::string latin1ToUtf8(const char* text, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    const std::size_t lead = out.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : out.substr(lead);
}

class XmpEngine final : public ModuleEngine {
public:
    XmpEngine(xmp_context ctx, bool loop) : ctx_(ctx), loop_(loop) {
        xmp_module_info info;
        xmp_get_module_info(ctx_, &info);
        double start = 0.0;
        for (int i = 0; info.seq_data != nullptr && i < info.num_sequences; ++i) {
            const xmp_sequence& s = info.seq_data[i];
            if (s.duration <= 0 || s.entry_point < 0) continue;  // an order list's leftovers
            songs_.push_back({s.entry_point, start, s.duration / 1000.0});
            start += s.duration / 1000.0;
        }
        if (songs_.empty()) songs_.push_back({0, 0.0, 0.0});
        duration_ = start;
        if (info.mod != nullptr) title_ = latin1ToUtf8(info.mod->name, XMP_NAME_SIZE);
    }

    ~XmpEngine() override {
        if (soxr_ != nullptr) soxr_delete(soxr_);
        if (started_) xmp_end_player(ctx_);
        xmp_release_module(ctx_);
        xmp_free_context(ctx_);
    }

    XmpEngine(const XmpEngine&) = delete;
    XmpEngine& operator=(const XmpEngine&) = delete;

    std::size_t read(int rate, float* out, std::size_t frames) override {
        if (rate != outRate_ && !setRate(rate)) return 0;
        std::size_t n = 0;
        while (n < frames) {
            if (tickPos_ >= tickFrames_ && !nextTick()) {
                if (soxr_ == nullptr || flushed_) break;
                // The module's end: what soxr still holds comes out.
                std::size_t done = 0;
                soxr_process(soxr_, nullptr, 0, nullptr, out + 2 * n, frames - n, &done);
                n += done;
                if (done == 0) flushed_ = true;
                continue;
            }
            const std::int16_t* in = tick_ + 2 * tickPos_;
            if (soxr_ == nullptr) {
                const std::size_t take = std::min(frames - n, tickFrames_ - tickPos_);
                for (std::size_t i = 0; i < 2 * take; ++i) out[2 * n + i] = in[i] * (1.0f / 32768.0f);
                n += take;
                tickPos_ += take;
                continue;
            }
            const std::size_t left = tickFrames_ - tickPos_;
            tickFloat_.resize(2 * left);
            for (std::size_t i = 0; i < 2 * left; ++i) tickFloat_[i] = in[i] * (1.0f / 32768.0f);
            std::size_t used = 0, done = 0;
            if (soxr_process(soxr_, tickFloat_.data(), left, &used, out + 2 * n, frames - n, &done) != nullptr) break;
            tickPos_ += used;
            n += done;
        }
        return n;
    }

    double seekSeconds(double seconds) override {
        if (outRate_ == 0 && !setRate(kHighRateBase)) return 0.0;
        return seekTick(seconds);
    }

    double durationSeconds() const override { return duration_; }

    std::string title() const override { return title_; }

private:
    // Where the output stands, in seconds on the module's time line.
    double positionSeconds() const {
        return tickStartSeconds_ + static_cast<double>(tickPos_) / std::max(xmpRate_, 1);
    }

    // libxmp mixes at the rate it was started with: a new output rate restarts it and
    // finds the same place again.
    bool setRate(int rate) {
        if (rate < XMP_MIN_SRATE) return false;
        const bool wasStarted = started_;
        const bool wasEnded = ended_;
        double position = wasStarted ? positionSeconds() : 0.0;
        if (loop_ && duration_ > 0.0) position = std::fmod(position, duration_);
        xmpRate_ = rate <= XMP_MAX_SRATE ? rate : kHighRateBase;
        outRate_ = rate;
        if (soxr_ != nullptr) soxr_delete(soxr_);
        soxr_ = nullptr;
        if (xmpRate_ != rate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t error = nullptr;
            soxr_ = soxr_create(xmpRate_, rate, 2, &error, &io, &quality, nullptr);
            if (error != nullptr || soxr_ == nullptr) {
                soxr_ = nullptr;
                return false;
            }
        }
        if (!wasStarted) return startSong(0, 0.0);
        const double landed = seekTick(position);
        if (!ended_ && landed < position)
            tickPos_ = std::min<std::size_t>(tickFrames_, static_cast<std::size_t>(std::llround((position - landed) * xmpRate_)));
        ended_ = ended_ || wasEnded;
        return true;
    }

    // Moves to the tick that holds `seconds` (libxmp starts at the order before it and
    // plays on from there) and returns where that tick starts.
    double seekTick(double seconds) {
        const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration_);
        std::size_t song = 0;
        while (song + 1 < songs_.size() && songs_[song + 1].startSeconds <= target) ++song;
        ended_ = false;
        if (!startSong(song, target - songs_[song].startSeconds)) return 0.0;
        // A tick lasts a few milliseconds; the bound stops a file whose time line libxmp
        // cannot follow from playing on for ever.
        for (long guard = 0; guard < 10'000'000; ++guard) {
            if (!nextTick()) return positionSeconds();
            const double end = tickStartSeconds_ + static_cast<double>(tickFrames_) / xmpRate_;
            if (end > target) break;
            tickPos_ = tickFrames_;
        }
        return tickStartSeconds_;
    }

    // A fresh player at the start of song `song`, or at the order holding `offset`
    // seconds into it: each song starts with the module's initial speed and tempo, as
    // libxmp timed it.
    bool startSong(std::size_t song, double offset) {
        if (started_) xmp_end_player(ctx_);
        started_ = xmp_start_player(ctx_, xmpRate_, 0) == 0;
        tickFrames_ = tickPos_ = 0;
        if (soxr_ != nullptr) soxr_clear(soxr_);
        flushed_ = false;
        if (!started_) {
            ended_ = true;
            return false;
        }
        xmp_set_player(ctx_, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);  // nearer libopenmpt's than linear
        song_ = song;
        loopBase_ = 0;
        if (songs_[song].entryOrder > 0) xmp_set_position(ctx_, songs_[song].entryOrder);
        const int ms = static_cast<int>(std::min(std::floor(offset * 1000.0), static_cast<double>(INT_MAX)));
        if (ms > 0) xmp_seek_time(ctx_, ms);
        nextStartSeconds_ = songs_[song].startSeconds;
        timeFromPlayer_ = ms > 0;
        return true;
    }

    // Renders the next tick into tick_; false at the end of the module.
    bool nextTick() {
        tickFrames_ = tickPos_ = 0;
        if (ended_ || !started_) return false;
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (xmp_play_frame(ctx_) != 0) break;
            xmp_frame_info fi;
            xmp_get_frame_info(ctx_, &fi);
            if (fi.loop_count > loopBase_) {  // the song came round to its start: it is over
                if (song_ + 1 < songs_.size()) {
                    if (!startSong(song_ + 1, 0.0)) break;
                    continue;
                }
                if (!loop_) break;
                if (songs_.size() > 1) {
                    if (!startSong(0, 0.0)) break;
                    continue;
                }
                loopBase_ = fi.loop_count;  // one song: libxmp goes on at its restart position
            }
            if (timeFromPlayer_) {
                // After xmp_seek_time: libxmp's clock, cut to whole milliseconds at the
                // tick's end; exact at tempos whose ticks last whole milliseconds, at most
                // 1 ms early at others.
                const double tickStartMs = fi.time - fi.frame_time / 1000.0;
                nextStartSeconds_ = songs_[song_].startSeconds + std::max(tickStartMs, 0.0) / 1000.0;
                timeFromPlayer_ = false;
            }
            if (fi.buffer_size < 4 || fi.buffer == nullptr) continue;
            tick_ = static_cast<const std::int16_t*>(fi.buffer);
            tickFrames_ = static_cast<std::size_t>(fi.buffer_size) / 4;
            tickStartSeconds_ = nextStartSeconds_;
            nextStartSeconds_ += static_cast<double>(tickFrames_) / xmpRate_;
            return true;
        }
        ended_ = true;
        return false;
    }

    xmp_context ctx_;
    const bool loop_;
    std::vector<Song> songs_;
    double duration_ = 0.0;
    std::string title_;

    int outRate_ = 0;  // the rate read() asks for
    int xmpRate_ = 0;  // the rate libxmp mixes at
    soxr_t soxr_ = nullptr;  // xmpRate_ to outRate_ when they differ
    bool flushed_ = false;   // soxr gave out all it held after the end
    std::vector<float> tickFloat_;  // the rest of the tick as floats, soxr's input
    bool started_ = false;
    bool ended_ = false;
    std::size_t song_ = 0;
    int loopBase_ = 0;
    bool timeFromPlayer_ = false;

    // The tick libxmp rendered last, interleaved stereo, in libxmp's own buffer: it holds
    // until the next xmp_play_frame, xmp_start_player or xmp_end_player, and each of those
    // replaces it or sets tickFrames_ to 0.
    const std::int16_t* tick_ = nullptr;
    std::size_t tickFrames_ = 0;
    std::size_t tickPos_ = 0;         // frames of it already handed out (or given to soxr)
    double tickStartSeconds_ = 0.0;
    double nextStartSeconds_ = 0.0;
};

// Files refused before libxmp sees them:
// - RAR archives and MO3 files, which libxmp hands to programs of their own (unrar,
//   unmo3): the player starts no program for a file;
// - PowerPacker files whose last byte asks to skip more than 32 bits, which no packer
//   writes and libxmp 4.5's depacker follows into shifts past the width of its words.
bool refuseBeforeLoading(const unsigned char* d, std::size_t size) {
    if (size >= 3 && std::memcmp(d, "Rar", 3) == 0) return true;  // all libxmp looks at
    if (size >= 3 && std::memcmp(d, "MO3", 3) == 0) return true;
    if (size >= 12 && std::memcmp(d, "PP20", 4) == 0 && d[size - 1] > 32) return true;
    return false;
}

// Some pattern that the order list plays holds a note (libxmp's notes are 1..XMP_MAX_KEYS;
// 0 is none, and key off, cut and fade lie above 128). libxmp 4.5 loads some OctaMED songs
// it misreads (MED 2.10's blocks) with every block empty: they would play silence.
bool playsANote(const xmp_module& m) {
    if (m.xxp == nullptr || m.xxt == nullptr) return false;
    std::vector<bool> seen(static_cast<std::size_t>(std::max(m.pat, 0)), false);
    for (int o = 0; o < std::min(m.len, XMP_MAX_MOD_LENGTH); ++o) {
        const int p = m.xxo[o];
        if (p < 0 || p >= m.pat || seen[static_cast<std::size_t>(p)] || m.xxp[p] == nullptr) continue;
        seen[static_cast<std::size_t>(p)] = true;
        for (int ch = 0; ch < m.chn; ++ch) {
            const int t = m.xxp[p]->index[ch];
            if (t < 0 || t >= m.trk || m.xxt[t] == nullptr) continue;
            const xmp_track& track = *m.xxt[t];
            for (int row = 0; row < track.rows; ++row)
                if (track.event[row].note >= 1 && track.event[row].note <= 128) return true;
        }
    }
    return false;
}

}  // namespace

// The helper program, which may open no file, serves libxmp the module from memory under a
// name of its own (XmpFileShim.cpp); elsewhere this is not defined.
extern "C" const char* zet_xmp_memory_path(const void* data, std::size_t size) __attribute__((weak));

namespace {

// libxmp 4.5 undoes packed files only when it reads them from a file: an anonymous file in
// memory stands in for one.
int loadThroughFile(xmp_context ctx, const void* data, std::size_t size) {
    if (zet_xmp_memory_path != nullptr) return xmp_load_module(ctx, zet_xmp_memory_path(data, size));
    const int fd = ::memfd_create("zet-module", MFD_CLOEXEC);
    if (fd < 0) return -XMP_ERROR_SYSTEM;
    const auto* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            return -XMP_ERROR_SYSTEM;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int rc = xmp_load_module(ctx, path.c_str());
    ::close(fd);
    return rc;
}

}  // namespace

std::unique_ptr<ModuleEngine> loadXmp(const void* data, std::size_t size, bool loop, std::string* reason) {
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (refuseBeforeLoading(bytes, size)) return nullptr;
    xmp_context ctx = xmp_create_context();
    if (ctx == nullptr) return nullptr;
    // Channels a format places hard left or right (the Amiga's) at 25 % and 75 %, as
    // libopenmpt places them: the same module sounds as wide, and as loud, in either.
    xmp_set_player(ctx, XMP_PLAYER_DEFPAN, 50);
    int rc = xmp_load_module_from_memory(ctx, data, static_cast<long>(size));
    if (rc == -XMP_ERROR_FORMAT) rc = loadThroughFile(ctx, data, size);
    if (rc != 0) {
        xmp_free_context(ctx);
        return nullptr;
    }
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    if (info.mod == nullptr || !playsANote(*info.mod)) {
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        if (reason) *reason = kNoNotesReason;
        return nullptr;
    }
    return std::make_unique<XmpEngine>(ctx, loop);
}

}  // namespace zet::modplug
