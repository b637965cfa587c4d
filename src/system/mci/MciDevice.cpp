#include "MciDevice.h"

#include <algorithm>
#include <cctype>

#include "SndfileSource.h"

namespace zet::mci {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

enum class Kind { None, Sampled, Midi };

Kind kindOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Kind::None;
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "wav" || ext == "mp3" || ext == "mp2" || ext == "mp1") return Kind::Sampled;
    if (ext == "mid" || ext == "midi" || ext == "rmi") return Kind::Midi;
    return Kind::None;
}

}  // namespace

MciDevice::MciDevice(audio::AudioOutput& output, std::string soundFontPath)
    : output_(output), midi_(std::move(soundFontPath)) {}

MciDevice::~MciDevice() {
    while (!tracks_.empty()) close(tracks_.begin()->first);
}

MciDevice::Track* MciDevice::find(const std::string& alias) {
    auto it = tracks_.find(lower(alias));
    return it == tracks_.end() ? nullptr : &it->second;
}

void MciDevice::close(const std::string& key) {
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return;
    std::shared_ptr<audio::TrackSource> source = std::move(it->second.source);
    tracks_.erase(it);
    output_.mixer().remove(source.get());
    source.reset();  // decoder closed here, outside the lock
}

int MciDevice::open(const MciCommand& cmd) {
    const Kind kind = kindOf(cmd.path);
    if (kind == Kind::None) return kMciCannotOpen;
    const std::string key = lower(cmd.alias);
    if (kind == Kind::Midi) {
        // One synthesiser: a MIDI track under another alias keeps it.
        for (const auto& [other, track] : tracks_)
            if (track.midi && other != key) return kMciDeviceBusy;
    }
    if (!output_.ensureStarted()) return kMciNoOutput;
    const int rate = output_.mixer().sampleRate();

    // Decode outside the lock, then hand the finished source to the mixer.
    std::shared_ptr<audio::TrackSource> source;
    if (kind == Kind::Sampled)
        source = audio::SndfileSource::open(cmd.path, rate);
    else
        source = audio::MidiSource::open(cmd.path, midi_, rate);
    // A failed open leaves no device behind under the alias, like a close.
    close(key);
    if (!source) return kMciCannotOpen;
    output_.mixer().add(source);
    tracks_[key] = Track{std::move(source), kind == Kind::Midi};
    return kMciOk;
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
    audio::TrackSource& src = *track->source;
    std::string answer;
    switch (cmd.verb) {
        case MciVerb::Open:
            break;
        case MciVerb::Play: {
            auto lk = output_.mixer().lock();
            src.play();
            break;
        }
        case MciVerb::Stop: {
            auto lk = output_.mixer().lock();
            src.stop();
            break;
        }
        case MciVerb::Close:
            close(lower(cmd.alias));
            break;
        case MciVerb::StatusMode: {
            auto lk = output_.mixer().lock();
            answer = src.playing() ? "playing" : "stopped";
            break;
        }
        case MciVerb::StatusLength:
            answer = std::to_string(src.lengthMs());
            break;
        case MciVerb::StatusPosition: {
            auto lk = output_.mixer().lock();
            answer = std::to_string(src.positionMs());
            break;
        }
        case MciVerb::Seek: {
            if (cmd.to > src.lengthMs()) return kMciOutOfRange;
            {
                auto lk = output_.mixer().lock();
                src.stop();
            }
            // Stopped now: the decoder is the UI thread's until the next play.
            if (!src.seekMs(cmd.to)) return kMciCannotOpen;
            break;
        }
    }
    writeReply(reply, replySize, answer);
    return kMciOk;
}

}  // namespace zet::mci
