// Titles from tags, through TagLib. Only the tags are read, never the audio properties,
// so a file costs a few small reads however long it is.
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Titles.h"

namespace zet::tags {

namespace {

// TagLib reports damaged tags on standard error; the player prints nothing of the kind.
class Silent : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silenceTagLib() {
    static Silent silent;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&silent); });
}

}  // namespace

std::string lowerExt(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

namespace {

std::string titleOf(const TagLib::Tag* tag) {
    if (!tag) return {};
    return trimTitle(tag->title().to8Bit(true));
}

}  // namespace

std::string tagTitle(const std::string& path) {
    silenceTagLib();
    try {
        const std::string ext = lowerExt(path);
        if (ext == "mp3" || ext == "mp2" || ext == "mp1") {
            TagLib::MPEG::File f(path.c_str(), false);
            if (!f.isValid()) return {};
            for (const TagLib::Tag* tag : {static_cast<const TagLib::Tag*>(f.ID3v2Tag(false)),
                                           static_cast<const TagLib::Tag*>(f.APETag(false)),
                                           static_cast<const TagLib::Tag*>(f.ID3v1Tag(false))})
                if (std::string t = titleOf(tag); !t.empty()) return t;
            return {};
        }
        if (ext == "wav") {
            TagLib::RIFF::WAV::File f(path.c_str(), false);
            if (!f.isValid()) return {};
            if (f.hasID3v2Tag())
                if (std::string t = titleOf(f.ID3v2Tag()); !t.empty()) return t;
            if (f.hasInfoTag()) return titleOf(f.InfoTag());
            return {};
        }
    } catch (...) {
        // A tag TagLib cannot take apart leaves the file without a title; it still plays.
    }
    return {};
}

std::string trimTitle(std::string_view text) {
    const auto blank = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    // A title stops at its first NUL (fixed-width fields are padded with them).
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

namespace {
// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8Sequence(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 && c >= 0xC2 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[k]) >> 6) != 2) return 0;
    return n;
}
}  // namespace

std::string toUtf8(std::string_view bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t n = utf8Sequence(rest);
        if (n == 0) break;
        rest.remove_prefix(n);
    }
    if (rest.empty()) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace zet::tags
