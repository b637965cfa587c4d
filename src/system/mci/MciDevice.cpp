#include "MciDevice.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <optional>

#include "CueTrack.h"
#include "DeferredDecoder.h"
#include "RangeDecoder.h"
#include "RegularFile.h"
#include "SampledChild.h"
#include "SoundKinds.h"
#include "StreamAddress.h"
#include "StreamTrack.h"

namespace zet::mci {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

enum class Kind { None, Sampled, Midi, Stream };

// By the player's one table of file kinds; an http or https address is a stream.
Kind kindOf(const std::string& path) {
    if (files::isStreamAddress(path)) return Kind::Stream;
    switch (kinds::engineOf(path)) {
        case kinds::Engine::Sampled: return Kind::Sampled;
        case kinds::Engine::Midi: return Kind::Midi;
        default: return Kind::None;
    }
}

// A track of a CUE sheet ("album.cue#3", CueTrack.h): whatever decoder its sound file got,
// played over the track's range only. Null, with the reason, when the range starts past the
// file's end.
std::unique_ptr<audio::Decoder> playRange(std::unique_ptr<audio::Decoder> decoder, const m3u::CueRange& range, int rate,
                                          std::string& reason) {
    if (!decoder) return nullptr;
    // 1/75 s to output frames, rounded (exact at 44.1 and 48 kHz).
    const auto frames = [rate](std::int64_t cd) {
        return (cd * rate + m3u::kCueFramesPerSecond / 2) / m3u::kCueFramesPerSecond;
    };
    const std::int64_t start = frames(range.startFrames);
    if (start * 1000 >= decoder->lengthMs() * rate) {
        reason = "the sheet's track starts after the end of its sound file";
        return nullptr;
    }
    return std::make_unique<audio::RangeDecoder>(std::move(decoder), rate, start,
                                                 range.endFrames < 0 ? -1 : frames(range.endFrames));
}

// A MIDI file: read and checked in the decoder helper, which sends the song written anew; the
// synthesiser here reads only that.
std::unique_ptr<audio::Decoder> openMidiInHelper(const std::string& path, audio::MidiSynth& synth, int rate,
                                                 std::string& reason) {
    const std::optional<std::string> song = modplug::readMidiInHelper(path, &reason);
    return song ? audio::openMidiBytes(*song, synth, rate, &reason) : nullptr;
}

}  // namespace

MciDevice::MciDevice(audio::AudioOutput& output, std::string soundFontPath)
    : output_(output), soundFontPath_(std::move(soundFontPath)), midi_(std::make_shared<audio::MidiSynth>(soundFontPath_)) {}

MciDevice::~MciDevice() {
    while (!tracks_.empty()) close(tracks_.begin()->first);
}

MciDevice::Track* MciDevice::find(const std::string& alias) {
    auto it = tracks_.find(lower(alias));
    return it == tracks_.end() ? nullptr : &it->second;
}

std::shared_ptr<audio::MidiSynth> MciDevice::freeSynth(const std::string& key) {
    bool firstTaken = false, secondTaken = false;
    for (const auto& [other, track] : tracks_) {
        if (!track.midi || other == key) continue;
        firstTaken |= track.synth == midi_;
        secondTaken |= track.synth && track.synth == secondMidi_;
    }
    if (!firstTaken) return midi_;
    if (secondTaken) return nullptr;
    if (!secondMidi_) secondMidi_ = std::make_shared<audio::MidiSynth>(soundFontPath_);
    return secondMidi_;
}

void MciDevice::close(const std::string& key) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return;
    tracks_.erase(it);  // the track's worker closes the decoder
}

int MciDevice::open(const MciCommand& cmd) {
    lastOpenError_.clear();
    const Kind kind = kindOf(cmd.path);
    if (kind == Kind::None) {
        lastOpenError_ = "not a kind of file the player knows";
        return kMciCannotOpen;
    }
    const std::string key = lower(cmd.alias);
    std::shared_ptr<audio::MidiSynth> synth;
    if (kind == Kind::Midi) {
        // Two synthesisers: MIDI tracks under two other aliases keep them.
        synth = freeSynth(key);
        if (!synth) return kMciDeviceBusy;
    }
    // Without a SoundFont a MIDI file cannot sound: say so rather than "cannot open".
    if (kind == Kind::Midi && !midi_->usable()) {
        close(key);
        lastOpenError_ = "no SoundFont found";
        return kMciNoSoundFont;
    }
    if (!output_.ensureStarted()) {
        lastOpenError_ = "no sound output";
        return kMciNoOutput;
    }
    const int rate = output_.mixer().sampleRate();

    // A failed open leaves no device behind under the alias, like a close; and the old
    // track goes first, so that an old MIDI player is gone before the new one is made.
    close(key);
    std::unique_ptr<audio::Decoder> decoder;
    const audio::DeferredDecoder* deferredOpen = nullptr;  // the track's, when read on its worker
    if (kind == Kind::Sampled) {
        // Opened here (a missing file or a folder is told at once), read and decoded in the
        // decoder helper, which the track's worker starts on: never a wait on this thread.
        // A track of a CUE sheet: the sheet's sound file, over the track's range.
        std::optional<m3u::CueRange> cue;
        if (m3u::splitCueTrackEntry(cmd.path) && !(cue = m3u::resolveCueTrack(cmd.path, &lastOpenError_)))
            return kMciCannotOpen;
        const std::string& file = cue ? cue->file : cmd.path;
        auto fd = std::make_shared<files::UniqueFd>(files::openRegularFile(file, &lastOpenError_));
        if (!*fd) return kMciCannotOpen;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        audio::DeferredDecoder::Opener opener = [fd, cancel, path = file, rate, cue](std::string& reason) {
            auto sampled = modplug::openSampledInHelper(std::move(*fd), path, rate, &reason, cancel.get());
            return cue ? playRange(std::move(sampled), *cue, rate, reason) : std::move(sampled);
        };
        if (deferSampled_) {
            auto deferred = std::make_unique<audio::DeferredDecoder>(std::move(opener), cancel);
            deferred->onSettled(notifyEnd_);
            deferredOpen = deferred.get();
            decoder = std::move(deferred);
        } else {
            decoder = opener(lastOpenError_);  // waits for the helper's answer
        }
    } else if (kind == Kind::Stream) {
        // Fetched and buffered on the track's worker; open answers at once.
        net::StreamTrack stream = net::openStreamTrack(cmd.path, rate);
        deferredOpen = stream.deferred;
        decoder = std::move(stream.decoder);
    } else if (deferMidi_) {
        // Read, checked and measured on the track's worker; only a regular file gets there.
        if (!files::openRegularFile(cmd.path, &lastOpenError_)) return kMciCannotOpen;
        auto deferred = std::make_unique<audio::DeferredDecoder>(
            [path = cmd.path, synth, rate](std::string& reason) { return openMidiInHelper(path, *synth, rate, reason); });
        deferred->onSettled(notifyEnd_);
        deferredOpen = deferred.get();
        decoder = std::move(deferred);
    } else {
        decoder = openMidiInHelper(cmd.path, *synth, rate, lastOpenError_);
    }
    if (!decoder) {
        if (lastOpenError_.empty()) lastOpenError_ = "it cannot be played";
        return kMciCannotOpen;
    }
    auto track = audio::Track::start(output_.mixer(), std::move(decoder), kind == Kind::Midi ? synth : nullptr,
                                     notifyEnd_);
    if (!track) return kMciCannotOpen;
    tracks_[key] = Track{std::move(track), kind == Kind::Midi, synth, deferredOpen};
    return kMciOk;
}

std::string MciDevice::loadError(const std::string& alias) {
    const Track* t = find(alias);
    return t && t->deferred ? t->deferred->reason() : std::string();
}

int MciDevice::mciSendString(const std::string& command, std::string& reply, unsigned replySize) {
    MciCommand cmd;
    if (const int rc = parseMciCommand(command, cmd); rc != kMciOk) return rc;
    if (cmd.verb == MciVerb::Open) {
        const int rc = open(cmd);
        if (rc == kMciOk) writeReply(reply, replySize, "");
        return rc;
    }
    Track* track = find(cmd.alias);
    if (!track) return kMciUnknownAlias;
    audio::Track& src = *track->track;
    std::string answer;
    switch (cmd.verb) {
        case MciVerb::Open:
            break;
        case MciVerb::Play:
            src.play();
            break;
        case MciVerb::Stop:
            src.stop();
            break;
        case MciVerb::Close:
            close(lower(cmd.alias));
            break;
        case MciVerb::StatusMode:
            answer = src.playing() ? "playing" : "stopped";
            break;
        case MciVerb::StatusLength:
            answer = std::to_string(src.lengthMs());
            break;
        case MciVerb::StatusPosition: {
            // At the end: the length. A MIDI song's last notes ring on past it. A track of
            // no length (a stream) counts up.
            const std::int64_t length = src.lengthMs();
            answer = std::to_string(length == 0 ? std::max<std::int64_t>(src.heardMs(), 0)
                                    : src.ended() ? length
                                                  : std::clamp<std::int64_t>(src.heardMs(), 0, length));
            break;
        }
        case MciVerb::StatusTrack:
            answer = std::to_string(src.voiceId());
            break;
        case MciVerb::Rename: {
            const std::string from = lower(cmd.alias), to = lower(cmd.newAlias);
            if (from != to) {
                Track moved = std::move(*track);
                tracks_.erase(from);
                close(to);
                tracks_[to] = std::move(moved);
            }
            break;
        }
        case MciVerb::Seek:
            if (cmd.to > src.lengthMs()) return kMciOutOfRange;
            src.stop();
            src.seekMs(cmd.to);
            break;
    }
    writeReply(reply, replySize, answer);
    return kMciOk;
}

}  // namespace zet::mci
