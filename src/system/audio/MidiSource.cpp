/*
 * Plays a parsed MidiFile through a FluidSynth player on the shared MidiSynth. open() reads and
 * parses the file, loads the synth and creates a first player at tick 0. renderPlaying() renders
 * the synth into the mixer's buffer and reports the end once the player is done. A seek discards
 * the player and builds a new one at the tick that matches the millisecond position. Stopping and
 * destruction silence every channel of the synth.
 */
#include "MidiSource.h"

#include "LazyLibs.h"
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace zet::audio {
namespace {

// 64 MiB cap on the file size.
constexpr std::int64_t kMaxMidiBytes = 64 << 20;

std::optional<std::string> readSmallFile(const std::string& path) {
    struct stat st {};
    // Rejects paths with an embedded NUL, which c_str() would cut short, as well as anything that
    // is not a regular file and files over the cap.
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size > kMaxMidiBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end of the file is expected; only bad() marks a failed read.
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::shared_ptr<MidiSource> MidiSource::open(const std::string& path, MidiSynth& synth, int mixRate) {
    auto bytes = readSmallFile(path);
    if (!bytes) return nullptr;
    auto file = MidiFile::parse(*bytes);
    // The synth is loaded only after the file has parsed, because the || stops at a failed parse.
    if (!file || !synth.load(mixRate)) return nullptr;
    std::shared_ptr<MidiSource> source(new MidiSource(std::move(*file), synth, mixRate));
    if (!source->newPlayer(0)) return nullptr;
    return source;
}

MidiSource::MidiSource(MidiFile file, MidiSynth& synth, int mixRate)
    : TrackSource(mixRate, file.lengthMs()), file_(std::move(file)), synth_(synth) {}

MidiSource::~MidiSource() {
    deletePlayer();
    // Channel -1 addresses every channel, so no note rings on after the source is gone.
    fluidApi()->fluid_synth_all_sounds_off(synth_.synth(), -1);
}

bool MidiSource::newPlayer(std::int64_t tick) {
    deletePlayer();
    player_ = fluidApi()->new_fluid_player(synth_.synth());
    if (!player_) return false;
    fluidApi()->fluid_player_set_loop(player_, 1);  // play once
    // The player reads the bytes of file_, a const member that lives as long as the source does.
    if (fluidApi()->fluid_player_add_mem(player_, file_.smf().data(), file_.smf().size()) != FLUID_OK) return false;
    // The seek position is in ticks; tick 0 needs no seek.
    return tick == 0 || fluidApi()->fluid_player_seek(player_, static_cast<int>(tick)) == FLUID_OK;
}

void MidiSource::deletePlayer() {
    if (!player_) return;
    fluidApi()->fluid_player_stop(player_);
    fluidApi()->delete_fluid_player(player_);
    player_ = nullptr;
}

std::size_t MidiSource::renderPlaying(float* out, std::size_t frames, bool& ended) {
    // A missing player, left behind when newPlayer() failed during a seek, counts as the end.
    if (!player_ || fluidApi()->fluid_player_get_status(player_) == FLUID_PLAYER_DONE) {
        ended = true;
        return 0;
    }
    // Interleaved output: left samples start at out + 0 and right samples at out + 1, each with a
    // stride of kChannels.
    fluidApi()->fluid_synth_write_float(synth_.synth(), static_cast<int>(frames), out, 0, kChannels, out, 1, kChannels);
    // The frames just rendered are still returned when the player finishes during this call.
    if (fluidApi()->fluid_player_get_status(player_) == FLUID_PLAYER_DONE) ended = true;
    return frames;
}

void MidiSource::onPlay() {
    if (player_) fluidApi()->fluid_player_play(player_);
}

void MidiSource::onStop() {
    if (player_) fluidApi()->fluid_player_stop(player_);
    // Also silences notes that would ring on after the player stops.
    fluidApi()->fluid_synth_all_sounds_off(synth_.synth(), -1);
}

bool MidiSource::seekDecoder(std::int64_t ms) {
    // A fresh player is the one state FluidSynth is sure to seek from, also after the end.
    fluidApi()->fluid_synth_all_sounds_off(synth_.synth(), -1);
    return newPlayer(file_.tickAtMs(ms));
}

}  // namespace zet::audio
