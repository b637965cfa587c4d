#include "CommonMedia.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "MciCommand.h"
#include "SoundKinds.h"
#include "StreamAddress.h"
#include "SystemFiles.h"

namespace {

std::string newBuffer() { return std::string(255, '\0'); }

bool startsWith(const std::string& reply, const char* word) {
    // Modes are judged by their first 7 characters.
    return reply.compare(0, 7, word, 7) == 0;
}

}  // namespace

void CommonMedia::mciPlayFile(const std::string& path, const std::string& alias) {
    std::string reply = newBuffer();
    // Short form into a buffer of exactly len(path) characters: it is used only when it
    // fits, i.e. when it is shorter than the path; a failed call gives an empty path.
    std::string shortBuf;
    const auto len = static_cast<unsigned>(path.size());
    const unsigned n = zet::files::GetShortPathName(path, shortBuf, len);
    // An internet radio address has no short form: it goes as it is.
    // Nor has a track of a CUE sheet ("album.cue#3").
    const std::string usePath =
        n > len || zet::files::isStreamAddress(path) || zet::kinds::isCueTrack(path) ? path : shortBuf.substr(0, n);

    send("close " + alias, reply);
    int rc = send("open \"" + usePath + "\" alias " + alias, reply);
    if (rc == 0) rc = send("play " + alias, reply);
    lastError_ = rc;
    if (rc != 0) send("close " + alias, reply);
}

int CommonMedia::mciOpenCue(const std::string& path, const std::string& alias) {
    std::string reply = newBuffer();
    send("close " + alias, reply);
    return send("open \"" + path + "\" alias " + alias, reply);
}

std::uint64_t CommonMedia::mciGetTrackId(const std::string& alias) {
    std::string reply = newBuffer();
    if (send("status " + alias + " track", reply) != 0) return 0;
    return std::strtoull(Module1::trimAtNul(reply).c_str(), nullptr, 10);
}

void CommonMedia::mciTakeCue(const std::string& cueAlias, const std::string& alias) {
    std::string reply = newBuffer();
    send("rename " + cueAlias + " to " + alias, reply);
}

std::string CommonMedia::mciGetErrorString(int code) { return zet::mci::mciErrorText(code); }

void CommonMedia::mciStopClose(const std::string& alias) {
    std::string reply = newBuffer();
    const std::string mode = "status " + alias + " mode";
    if (send(mode, reply) == 0 && startsWith(reply, "playing")) send("stop " + alias, reply);
    reply.assign(kReplyChars, ' ');
    // A failed query leaves the spaces, so nothing more is sent.
    send(mode, reply);
    if (startsWith(reply, "stopped")) send("close " + alias, reply);
}

std::int32_t CommonMedia::query(const std::string& alias, const char* what) {
    std::string reply = newBuffer();
    if (send("status " + alias + " " + what, reply) != 0) return 0;
    return readNumber(reply);
}

std::int32_t CommonMedia::mciGetLength(const std::string& alias) { return query(alias, "length"); }
std::int32_t CommonMedia::mciGetPosition(const std::string& alias) { return query(alias, "position"); }

void CommonMedia::mciSeekPlay(std::int32_t position, const std::string& alias) {
    const std::int32_t length = mciGetLength(alias);
    if (length < position) position = length;
    std::string reply = newBuffer();
    if (send("status " + alias + " mode", reply) == 0 && startsWith(reply, "playing")) send("stop " + alias, reply);
    // The number goes with a leading space when not negative (two spaces after "to").
    std::string text = position >= 0 ? " " : "";
    text += std::to_string(position);
    send("seek " + alias + " to " + text, reply, 0);
    send("play " + alias, reply);
}

void CommonMedia::mciStop(const std::string& alias) {
    std::string reply = newBuffer();
    send("stop " + alias, reply);
}

Module1::Flag CommonMedia::mciIsNotStopped(const std::string& alias) {
    std::string reply = newBuffer();
    if (send("status " + alias + " mode", reply) != 0) return Module1::kFalse;
    return Module1::toFlag(!startsWith(reply, "stopped"));
}

std::int32_t CommonMedia::readNumber(const std::string& reply) {
    const std::string text = Module1::trimAtNul(reply);
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // Only a plain decimal number counts: sign, digits, fraction, exponent.
    std::size_t j = i;
    auto digits = [&] {
        const std::size_t from = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        return j > from;
    };
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    bool any = digits();
    if (j < text.size() && text[j] == '.') {
        ++j;
        any = digits() || any;
    }
    if (!any) return 0;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        const std::size_t save = j;
        j = k;
        if (!digits()) j = save;
    }
    const double value = std::strtod(text.substr(i, j - i).c_str(), nullptr);
    const double rounded = std::nearbyint(value);  // halves to even
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::int32_t>(rounded);
}
