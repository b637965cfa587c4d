// TagLib's per-format files read through FdStream; each format's tags in the order that
// its own tools give them weight, the first that holds a field wins. Besides the kinds
// Metadata.h names: APE tags (and ID3v1) in Monkey's Audio, WavPack, Musepack and TTA (TTA
// also ID3v2), and ASF attributes in WMA.
#include "Metadata.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4coverart.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include "FdStream.h"
#include "RegularFile.h"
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

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

std::optional<double> number(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end == s.data() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string first(const TagLib::PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty()) return {};
    return trimTitle(it->second.front().to8Bit(true));
}

// TagLib 1's Tag::properties() is not virtual: each kind of tag is asked as itself.
TagLib::PropertyMap propertiesOf(const TagLib::Tag* tag) {
    if (auto* t = dynamic_cast<const TagLib::ID3v2::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::APE::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::Ogg::XiphComment*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::ID3v1::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::RIFF::Info::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::MP4::Tag*>(tag)) return t->properties();
    if (auto* t = dynamic_cast<const TagLib::ASF::Tag*>(tag)) return t->properties();
    return tag->properties();
}

// Fills what is still empty in `m` from one tag.
void take(Metadata& m, const TagLib::Tag* tag) {
    if (!tag) return;
    const TagLib::PropertyMap map = propertiesOf(tag);
    if (m.title.empty()) m.title = first(map, "TITLE");
    if (m.artist.empty()) m.artist = first(map, "ARTIST");
    if (m.album.empty()) m.album = first(map, "ALBUM");
    ReplayGainTags& rg = m.replayGain;
    auto gain = [&](std::optional<double>& slot, const char* rgKey, const char* r128Key) {
        if (slot) return;
        if (r128Key)
            if (const std::string v = first(map, r128Key); !v.empty()) slot = parseR128Db(v);
        if (!slot)
            if (const std::string v = first(map, rgKey); !v.empty()) slot = parseGainValue(v);
        // Gains beyond +-60 dB are no measurement; the tag is ignored.
        if (slot && std::fabs(*slot) > 60) slot.reset();
    };
    auto peak = [&](std::optional<double>& slot, const char* key) {
        if (slot) return;
        if (const std::string v = first(map, key); !v.empty()) slot = parseGainValue(v);
        if (slot && !(*slot > 0 && *slot < 100)) slot.reset();
    };
    gain(rg.trackGainDb, "REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN");
    gain(rg.albumGainDb, "REPLAYGAIN_ALBUM_GAIN", "R128_ALBUM_GAIN");
    peak(rg.trackPeak, "REPLAYGAIN_TRACK_PEAK");
    peak(rg.albumPeak, "REPLAYGAIN_ALBUM_PEAK");
}

// MP4 freeform atoms ("----:com.apple.iTunes:replaygain_track_gain"): TagLib's property map
// names only the ones it knows, so these are looked up by their atom names.
void takeMp4(Metadata& m, TagLib::MP4::Tag* tag) {
    if (!tag) return;
    take(m, tag);
    ReplayGainTags& rg = m.replayGain;
    const auto& items = tag->itemMap();
    auto value = [&](const char* name) -> std::optional<double> {
        for (const auto& [key, item] : items) {
            if (!key.upper().startsWith("----:COM.APPLE.ITUNES:")) continue;
            if (key.substr(22).upper() != TagLib::String(name).upper()) continue;
            const TagLib::StringList list = item.toStringList();
            if (!list.isEmpty()) return parseGainValue(list.front().to8Bit(true));
        }
        return std::nullopt;
    };
    if (!rg.trackGainDb) rg.trackGainDb = value("replaygain_track_gain");
    if (!rg.albumGainDb) rg.albumGainDb = value("replaygain_album_gain");
    if (!rg.trackPeak) rg.trackPeak = value("replaygain_track_peak");
    if (!rg.albumPeak) rg.albumPeak = value("replaygain_album_peak");
}

// WMA: title, artist and album from the ASF header; ReplayGain from attributes named as the
// tags elsewhere ("replaygain_track_gain", any case: TagLib maps no ASF name to them).
void takeAsf(Metadata& m, TagLib::ASF::Tag* tag) {
    if (!tag) return;
    take(m, tag);
    ReplayGainTags& rg = m.replayGain;
    auto value = [&](const char* name) -> std::optional<double> {
        for (const auto& [key, list] : tag->attributeListMap()) {
            if (key.upper() != TagLib::String(name).upper() || list.isEmpty()) continue;
            const TagLib::ASF::Attribute& a = list.front();
            if (a.type() == TagLib::ASF::Attribute::UnicodeType) return parseGainValue(a.toString().to8Bit(true));
        }
        return std::nullopt;
    };
    if (!rg.trackGainDb) rg.trackGainDb = value("replaygain_track_gain");
    if (!rg.albumGainDb) rg.albumGainDb = value("replaygain_album_gain");
    if (!rg.trackPeak) rg.trackPeak = value("replaygain_track_peak");
    if (!rg.albumPeak) rg.albumPeak = value("replaygain_album_peak");
    if (rg.trackGainDb && std::fabs(*rg.trackGainDb) > 60) rg.trackGainDb.reset();
    if (rg.albumGainDb && std::fabs(*rg.albumGainDb) > 60) rg.albumGainDb.reset();
    if (rg.trackPeak && !(*rg.trackPeak > 0 && *rg.trackPeak < 100)) rg.trackPeak.reset();
    if (rg.albumPeak && !(*rg.albumPeak > 0 && *rg.albumPeak < 100)) rg.albumPeak.reset();
}

Metadata readFrom(FdStream& stream, const std::string& ext) {
    Metadata m;
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    if (ext == "mp3" || ext == "mp2" || ext == "mp1" || ext == "aac") {
        TagLib::MPEG::File f(&stream, frames, false);
        if (!f.isValid()) return m;
        take(m, f.ID3v2Tag(false));
        take(m, f.APETag(false));
        take(m, f.ID3v1Tag(false));
    } else if (ext == "wav") {
        TagLib::RIFF::WAV::File f(&stream, false);
        if (!f.isValid()) return m;
        if (f.hasID3v2Tag()) take(m, f.ID3v2Tag());
        if (f.hasInfoTag()) take(m, f.InfoTag());
    } else if (ext == "flac") {
        // FLAC frames without a stream header carry no tags; TagLib would read all of them
        // looking for one.
        const TagLib::ByteVector magic = stream.readBlock(4);
        stream.seek(0);
        if (magic != "fLaC" && !magic.startsWith("ID3")) return m;
        TagLib::FLAC::File f(&stream, frames, false);
        if (!f.isValid()) return m;
        take(m, f.xiphComment(false));
        take(m, f.ID3v2Tag(false));
        take(m, f.ID3v1Tag(false));
    } else if (ext == "ogg" || ext == "oga" || ext == "opus") {
        // An Ogg file may hold Vorbis, Opus or FLAC whatever it is named.
        {
            TagLib::Ogg::Opus::File f(&stream, false);
            if (f.isValid()) {
                take(m, f.tag());
                return m;
            }
        }
        stream.seek(0);
        {
            TagLib::Ogg::Vorbis::File f(&stream, false);
            if (f.isValid()) {
                take(m, f.tag());
                return m;
            }
        }
        stream.seek(0);
        TagLib::Ogg::FLAC::File f(&stream, false);
        if (f.isValid()) take(m, f.tag());
    } else if (ext == "m4a" || ext == "mp4") {
        TagLib::MP4::File f(&stream, false);
        if (f.isValid()) takeMp4(m, f.tag());
    } else if (ext == "ape") {
        TagLib::APE::File f(&stream, false);
        if (!f.isValid()) return m;
        take(m, f.APETag(false));
        take(m, f.ID3v1Tag(false));
    } else if (ext == "wv") {
        TagLib::WavPack::File f(&stream, false);
        if (!f.isValid()) return m;
        take(m, f.APETag(false));
        take(m, f.ID3v1Tag(false));
    } else if (ext == "mpc") {
        TagLib::MPC::File f(&stream, false);
        if (!f.isValid()) return m;
        take(m, f.APETag(false));
        take(m, f.ID3v1Tag(false));
    } else if (ext == "tta") {
        {
            TagLib::TrueAudio::File f(&stream, frames, false);
            if (!f.isValid()) return m;
            take(m, f.ID3v2Tag(false));
        }
        // TTA's own tools and FFmpeg write an APE tag, which TagLib's TTA reader does not
        // look for; its APE reader finds it at the end (no audio header is read).
        stream.seek(0);
        TagLib::APE::File f(&stream, false);
        if (f.isValid()) {
            take(m, f.APETag(false));
            take(m, f.ID3v1Tag(false));
        }
    } else if (ext == "wma") {
        TagLib::ASF::File f(&stream, false);
        if (f.isValid()) takeAsf(m, f.tag());
    }
    return m;
}

// The pictures a file carries, the front cover first; bigger ones than kMaxPictureBytes are
// left out (a damaged tag must not make us hold a huge block).
struct Picture {
    std::string bytes, mime;
    bool front = false;
};
constexpr std::size_t kMaxPictureBytes = 16u << 20;

void offer(std::optional<Picture>& best, const TagLib::ByteVector& data, const TagLib::String& mime, bool front) {
    if (data.isEmpty() || data.size() > kMaxPictureBytes) return;
    if (best && (best->front || !front)) return;
    best = Picture{std::string(data.data(), data.size()), mime.to8Bit(true), front};
}

void id3Pictures(std::optional<Picture>& best, TagLib::ID3v2::Tag* tag) {
    if (!tag) return;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC"))
        if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
            offer(best, p->picture(), p->mimeType(), p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover);
}

void flacPictures(std::optional<Picture>& best, const TagLib::List<TagLib::FLAC::Picture*>& list) {
    for (TagLib::FLAC::Picture* p : list)
        if (p) offer(best, p->data(), p->mimeType(), p->type() == TagLib::FLAC::Picture::FrontCover);
}

std::optional<Picture> picturesFrom(FdStream& stream, const std::string& ext) {
    std::optional<Picture> best;
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    if (ext == "mp3" || ext == "mp2" || ext == "mp1") {
        TagLib::MPEG::File f(&stream, frames, false);
        if (f.isValid()) id3Pictures(best, f.ID3v2Tag(false));
    } else if (ext == "wav") {
        TagLib::RIFF::WAV::File f(&stream, false);
        if (f.isValid() && f.hasID3v2Tag()) id3Pictures(best, f.ID3v2Tag());
    } else if (ext == "flac") {
        const TagLib::ByteVector magic = stream.readBlock(4);  // frames alone: no pictures (above)
        stream.seek(0);
        if (magic != "fLaC" && !magic.startsWith("ID3")) return best;
        TagLib::FLAC::File f(&stream, frames, false);
        if (f.isValid()) {
            flacPictures(best, f.pictureList());
            id3Pictures(best, f.ID3v2Tag(false));
        }
    } else if (ext == "ogg" || ext == "oga" || ext == "opus") {
        {
            TagLib::Ogg::Opus::File f(&stream, false);
            if (f.isValid() && f.tag()) {
                flacPictures(best, f.tag()->pictureList());
                return best;
            }
        }
        stream.seek(0);
        TagLib::Ogg::Vorbis::File f(&stream, false);
        if (f.isValid() && f.tag()) flacPictures(best, f.tag()->pictureList());
    } else if (ext == "m4a" || ext == "mp4") {
        TagLib::MP4::File f(&stream, false);
        if (f.isValid() && f.tag() && f.tag()->contains("covr"))
            for (const TagLib::MP4::CoverArt& art : f.tag()->item("covr").toCoverArtList())
                offer(best, art.data(), art.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg", true);
    }
    return best;
}

}  // namespace

std::string readCoverArt(const std::string& path, std::string& mime) {
    mime.clear();
    const files::UniqueFd fd = files::openRegularFile(path);
    if (!fd) return {};
    return readCoverArt(fd.get(), path, mime);
}

std::string readCoverArt(int fd, const std::string& nameForKind, std::string& mime) {
    mime.clear();
    silenceTagLib();
    try {
        FdStream stream(fd, nameForKind);
        std::optional<Picture> p = picturesFrom(stream, lowerExt(nameForKind));
        if (!p) return {};
        mime = p->mime;
        return std::move(p->bytes);
    } catch (...) {
        return {};
    }
}

std::optional<double> parseGainValue(std::string_view text) {
    text = trimmed(text);
    // "dB" (any case) after the number, with or without a space.
    if (text.size() >= 2) {
        const std::string_view unit = text.substr(text.size() - 2);
        if ((unit[0] == 'd' || unit[0] == 'D') && (unit[1] == 'b' || unit[1] == 'B')) text.remove_suffix(2);
    }
    return number(text);
}

std::optional<double> parseR128Db(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int q78 = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q78);
    if (ec != std::errc() || end != text.data() + text.size() || q78 < -32768 || q78 > 32767) return std::nullopt;
    // Relative to -23 LUFS; ReplayGain's reference is 5 dB louder.
    return q78 / 256.0 + 5.0;
}

Metadata readMetadata(int fd, const std::string& nameForKind) {
    silenceTagLib();
    const std::string ext = lowerExt(nameForKind);
    try {
        FdStream stream(fd, nameForKind);
        return readFrom(stream, ext);
    } catch (...) {
        // A tag TagLib cannot take apart leaves the file without one; it still plays.
        return {};
    }
}

Metadata readMetadata(const std::string& path) {
    const std::string ext = lowerExt(path);
    static const std::vector<std::string> kinds{"mp3", "mp2", "mp1", "aac", "wav", "flac", "ogg", "oga", "opus",
                                                "m4a", "mp4", "ape", "wv", "mpc", "tta", "wma"};
    if (std::find(kinds.begin(), kinds.end(), ext) == kinds.end()) return {};
    const files::UniqueFd fd = files::openRegularFile(path);
    if (!fd) return {};
    return readMetadata(fd.get(), path);
}

}  // namespace zet::tags
