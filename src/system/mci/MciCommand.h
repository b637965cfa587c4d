// Parsing of the sound device's command strings:
//   open "<path>" alias <a>    play <a>    stop <a>    close <a>
//   status <a> mode|length|position        seek <a> to <n>
// Keywords are matched without regard to case. The open path is everything between
// `open "` and the LAST `" alias `, so a file name may hold quotes, the word alias or any
// other character, and still cannot change what the command does.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zet::mci {

// Error codes of the device (0 is success).
enum MciError : int {
    kMciOk = 0,
    kMciUnknownCommand = 261,
    kMciBadKeyword = 262,      // unknown or missing word after the command
    kMciBadNumber = 263,       // not a decimal number that fits
    kMciOutOfRange = 264,      // seek beyond the track
    kMciUnknownAlias = 265,
    kMciCannotOpen = 266,      // missing, unreadable or undecodable file, unknown kind
    kMciNoOutput = 267,        // the sound output could not be opened
    kMciDeviceBusy = 268,      // both MIDI synthesisers play under other aliases
    kMciNoSoundFont = 269,     // a MIDI file, and no SoundFont to play it with
};

// A few words on an error code, for the line the user sees.
inline const char* mciErrorText(int code) {
    switch (code) {
        case kMciOk: return "no error";
        case kMciCannotOpen: return "not a sound file the player can decode";
        case kMciNoOutput: return "the sound output could not be opened";
        case kMciDeviceBusy: return "the MIDI synthesisers are busy";
        case kMciNoSoundFont: return "no SoundFont found";
        default: return "the sound device refused it";
    }
}

// StatusTrack answers the number of the track's voice in the mixer (for gapless chaining);
// Rename gives an open track another alias ("rename <a> to <b>", closing what <b> named).
enum class MciVerb { Open, Play, Stop, Close, StatusMode, StatusLength, StatusPosition, Seek, StatusTrack, Rename };

struct MciCommand {
    MciVerb verb = MciVerb::Play;
    std::string alias;
    std::string path;        // open only
    std::int64_t to = 0;     // seek only, milliseconds
    std::string newAlias;    // rename only
};

// kMciOk and fills `out`, or an error code.
int parseMciCommand(std::string_view text, MciCommand& out);

}  // namespace zet::mci
