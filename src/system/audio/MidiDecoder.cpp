#include "MidiDecoder.h"

#include "LazyLibs.h"
#include "RegularFile.h"
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

namespace zet::audio {
namespace {
// FluidSynth keeps one sample cache for every synthesiser of the process: loading a SoundFont,
// pinning and unpinning presets and deleting a synthesiser take turns across ours (the
// playing song's rendering does not wait for them).
std::mutex& sampleCacheTurn() {
    static std::mutex turn;
    return turn;
}

constexpr std::int64_t kMaxMidiBytes = 64 << 20;
constexpr int kChannels = 2;

// FluidSynth prints its complaints by default; the sound device stays silent.
void quietFluidSynth() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluidApi()->fluid_set_log_function(level, nullptr, nullptr);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file through one descriptor (any path length; regular files only).
std::optional<std::string> readSmallFile(const std::string& path, std::string* reason) {
    std::string bytes;
    if (!files::readFileHead(path, kMaxMidiBytes + 1, bytes, reason)) return std::nullopt;
    if (static_cast<std::int64_t>(bytes.size()) > kMaxMidiBytes) {
        if (reason) *reason = "it is too large for a MIDI file";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

MidiSynth::MidiSynth(std::string soundFontPath) : soundFontPath_(std::move(soundFontPath)) {}

MidiSynth::~MidiSynth() { unload(); }

void MidiSynth::unload() {
    std::lock_guard turn(sampleCacheTurn());
    if (synth_) fluidApi()->delete_fluid_synth(synth_);
    if (settings_) fluidApi()->delete_fluid_settings(settings_);
    synth_ = nullptr;
    settings_ = nullptr;
    soundFontId_ = -1;
}

bool MidiSynth::usable() const { return !failed_ && isRegularFile(soundFontPath_); }

bool MidiSynth::load(int sampleRate) {
    std::lock_guard lock(loadMutex_);
    if (failed_) return false;
    if (synth_ && sampleRate == sampleRate_) return true;
    unload();  // first call, or the output's rate changed
    std::unique_lock turn(sampleCacheTurn(), std::defer_lock);
    // Marked failed only once it has: while it loads, another track may ask usable().
    const auto fail = [this, &turn] {
        if (turn.owns_lock()) turn.unlock();
        unload();
        failed_ = true;
        return false;
    };
    if (!fluidApi() || !isRegularFile(soundFontPath_)) return fail();
    quietFluidSynth();
    turn.lock();
    settings_ = fluidApi()->new_fluid_settings();
    if (!settings_) return fail();
    fluidApi()->fluid_settings_setnum(settings_, "synth.sample-rate", sampleRate);
    // Only the samples of presets in use are loaded: the GM SoundFont would take 169 MB.
    fluidApi()->fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    // The player advances with the frames we render, not with the wall clock.
    fluidApi()->fluid_settings_setstr(settings_, "player.timing-source", "sample");
    fluidApi()->fluid_settings_setint(settings_, "synth.threadsafe-api", 1);
    synth_ = fluidApi()->new_fluid_synth(settings_);
    if (synth_) soundFontId_ = fluidApi()->fluid_synth_sfload(synth_, soundFontPath_.c_str(), 1);
    if (!synth_ || soundFontId_ == FLUID_FAILED) return fail();
    sampleRate_ = sampleRate;
    return true;
}

bool MidiSynth::acquire(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(useMutex_);
    useFreed_.wait(lock, [&] { return !inUse_ || cancelled; });
    if (cancelled) return false;
    inUse_ = true;
    return true;
}

void MidiSynth::release() {
    {
        std::lock_guard lock(useMutex_);
        inUse_ = false;
    }
    useFreed_.notify_all();
}

void MidiSynth::wakeWaiters() {
    { std::lock_guard lock(useMutex_); }  // a waiter is either before its check or asleep
    useFreed_.notify_all();
}

std::unique_ptr<Decoder> openMidi(const std::string& path, MidiSynth& synth, int outRate, std::string* reason) {
    auto fail = [reason](const char* text) -> std::unique_ptr<Decoder> {
        if (reason) *reason = text;
        return nullptr;
    };
    if (outRate <= 0) return fail("no sound output");
    auto bytes = readSmallFile(path, reason);
    if (!bytes) return nullptr;
    return openMidiBytes(*bytes, synth, outRate, reason);
}

std::unique_ptr<Decoder> openMidiBytes(std::string_view bytes, MidiSynth& synth, int outRate, std::string* reason) {
    auto fail = [reason](const char* text) -> std::unique_ptr<Decoder> {
        if (reason) *reason = text;
        return nullptr;
    };
    if (outRate <= 0) return fail("no sound output");
    auto file = MidiFile::parse(bytes);
    if (!file) return fail("not a MIDI file it can play");
    if (!synth.usable() || !fluidApi()) return fail("no MIDI synthesiser (FluidSynth and a SoundFont)");
    return std::make_unique<MidiDecoder>(std::move(*file), synth, outRate);
}

MidiDecoder::MidiDecoder(MidiFile file, MidiSynth& synth, int outRate)
    : file_(std::move(file)), synth_(synth), outRate_(outRate), lengthMs_(file_.lengthMs()) {}

MidiDecoder::~MidiDecoder() {
    if (!holdsSynth_) return;
    deletePlayer();
    if (synth_.loaded()) {
        fluidApi()->fluid_synth_all_sounds_off(synth_.synth(), -1);
        std::lock_guard turn(sampleCacheTurn());
        for (auto [bank, program] : pinned_)
            fluidApi()->fluid_synth_unpin_preset(synth_.synth(), synth_.soundFontId(), bank, program);
    }
    synth_.release();
}

void MidiDecoder::cancel() {
    cancelled_ = true;
    synth_.wakeWaiters();
}

bool MidiDecoder::prepare() {
    if (!synth_.acquire(cancelled_)) return false;
    holdsSynth_ = true;
    if (!synth_.load(outRate_)) return false;
    {
        std::lock_guard turn(sampleCacheTurn());
        pinPresets();
    }
    return newPlayer(0);
}

// Pins what the synth will select for each of the song's programs: FluidSynth falls back
// to the same program in bank 0, then to bank 0's first program (on the percussion
// channel: to the first kit) when the SoundFont lacks one.
void MidiDecoder::pinPresets() {
    for (const MidiFile::Program& p : file_.programs()) {
        std::pair<int, int> candidates[] = {{p.bank, p.program}, {0, p.program}, {0, 0}};
        if (p.channel == MidiFile::kPercussionChannel) candidates[1] = candidates[2] = {p.bank, 0};
        for (const auto& c : candidates) {
            if (std::find(pinned_.begin(), pinned_.end(), c) != pinned_.end()) break;
            if (fluidApi()->fluid_synth_pin_preset(synth_.synth(), synth_.soundFontId(), c.first, c.second) == FLUID_OK) {
                pinned_.push_back(c);
                break;
            }
        }
    }
}

bool MidiDecoder::newPlayer(std::int64_t tick) {
    deletePlayer();
    fluid_synth_t* synth = synth_.synth();
    // Every voice off, every channel and the reverb and chorus as new: nothing of the song
    // before (or of the place before a seek) sounds on.
    fluidApi()->fluid_synth_system_reset(synth);
    fluidApi()->fluid_synth_all_sounds_off(synth, -1);
    player_ = fluidApi()->new_fluid_player(synth);
    if (!player_) return false;
    fluidApi()->fluid_player_set_loop(player_, 1);  // play once
    if (fluidApi()->fluid_player_add_mem(player_, file_.smf().data(), file_.smf().size()) != FLUID_OK ||
        (tick > 0 && fluidApi()->fluid_player_seek(player_, static_cast<int>(tick)) != FLUID_OK) ||
        fluidApi()->fluid_player_play(player_) != FLUID_OK)
        return false;
    // The player's first tick parses the file, resets the synth and plays the events up to
    // `tick`: done here, not in the first read().
    fluidApi()->fluid_synth_write_float(synth, static_cast<int>(kPrimeFrames), primed_, 0, kChannels, primed_, 1, kChannels);
    primedAt_ = 0;
    ended_ = false;
    songFrame_ = file_.msAtTick(tick) * outRate_ / 1000;
    tailFrames_ = silentFrames_ = 0;
    // A player done at once has refused the file (our reader is more lenient than FluidSynth's).
    return tick >= file_.endTick() || fluidApi()->fluid_player_get_status(player_) != FLUID_PLAYER_DONE;
}

void MidiDecoder::deletePlayer() {
    if (!player_) return;
    fluidApi()->fluid_player_stop(player_);
    fluidApi()->delete_fluid_player(player_);
    player_ = nullptr;
}

std::size_t MidiDecoder::read(float* out, std::size_t frames) {
    if (ended_ || !player_ || frames == 0) return 0;
    const std::size_t done = std::min(frames, kPrimeFrames - primedAt_);
    std::copy_n(primed_ + kChannels * primedAt_, kChannels * done, out);
    primedAt_ += done;
    float* at = out + done * kChannels;
    const std::size_t n = frames - done;
    if (n > 0) fluidApi()->fluid_synth_write_float(synth_.synth(), static_cast<int>(n), at, 0, kChannels, at, 1, kChannels);
    // The song's time follows the frames rendered (sample timing). FluidSynth's player
    // reports the end only seconds after the last event: the tail is timed here.
    const std::int64_t from = songFrame_;
    songFrame_ += static_cast<std::int64_t>(frames);
    const std::int64_t endFrame = lengthMs_ * outRate_ / 1000;
    if (songFrame_ <= endFrame && fluidApi()->fluid_player_get_status(player_) != FLUID_PLAYER_DONE) return frames;
    // After the last event: on until the synth has been silent a while, or the cap.
    const auto silentNeeded = static_cast<std::int64_t>(kSilentSeconds * outRate_);
    for (std::size_t i = static_cast<std::size_t>(std::clamp<std::int64_t>(endFrame - from, 0, static_cast<std::int64_t>(frames)));
         i < frames; ++i) {
        const bool silent = std::fabs(out[2 * i]) < kSilence && std::fabs(out[2 * i + 1]) < kSilence;
        silentFrames_ = silent ? silentFrames_ + 1 : 0;
    }
    tailFrames_ = songFrame_ - endFrame;
    if (silentFrames_ >= silentNeeded || tailFrames_ >= static_cast<std::int64_t>(kTailSeconds * outRate_)) ended_ = true;
    return frames;
}

bool MidiDecoder::seekMs(std::int64_t ms) {
    if (!holdsSynth_ || !synth_.loaded()) return false;
    // A fresh player is the one state FluidSynth is sure to seek from, also after the end.
    return newPlayer(file_.tickAtMs(ms));
}

}  // namespace zet::audio
