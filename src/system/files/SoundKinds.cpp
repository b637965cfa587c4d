/*
 * Keeps one static table of known extensions and derives everything else from it. kindOf maps a
 * path's extension, or a CUE track reference, to an entry; engineOf and decodingOf read that
 * entry's fields; the filter and MIME builders walk the table in order. The table is built on the
 * first call to all() and returned by reference, so the Kind pointers kindOf hands out stay valid
 * for the life of the program. Entry order sets the order of the patterns in the dialog's filter
 * lines and of the MIME types.
 */
#include "SoundKinds.h"

#include <algorithm>
#include <cctype>

namespace zet::kinds {

const std::vector<Kind>& all() {
    using E = Engine;
    using D = Decoding;
    // Fields in order: extension, engine, decoding, MIME type, on the "More sound files" line, on
    // the "Other lossless and lossy" line; kindOf returns the first entry whose extension matches.
    static const std::vector<Kind> table{
        {"m3u", E::Playlist, D::None, "audio/x-mpegurl", false, false},
        {"m3u8", E::Playlist, D::None, "", false, false},  // M3U said to be UTF-8
        {"pls", E::Playlist, D::None, "audio/x-scpls", false, false},
        {"xspf", E::Playlist, D::None, "application/xspf+xml", false, false},
        {"cue", E::Playlist, D::None, "application/x-cue", false, false},
        {"mid", E::Midi, D::None, "audio/midi", false, false},
        {"midi", E::Midi, D::None, "audio/midi", false, false},
        {"rmi", E::Midi, D::None, "", false, false},  // a MIDI file in a RIFF wrapper
        {"wav", E::Sampled, D::Sndfile, "audio/x-wav", false, false},
        {"mp3", E::Sampled, D::Mpeg, "audio/mpeg", false, false},
        {"mp2", E::Sampled, D::Mpeg, "audio/mp2", false, false},
        {"mp1", E::Sampled, D::Mpeg, "", false, false},
        {"mod", E::Module, D::None, "audio/x-mod", false, false},
        {"s3m", E::Module, D::None, "audio/x-s3m", false, false},
        {"it", E::Module, D::None, "audio/x-it", false, false},
        {"xm", E::Module, D::None, "audio/x-xm", false, false},
        {"669", E::Module, D::None, "", false, false},
        {"amf", E::Module, D::None, "", false, false},
        {"ams", E::Module, D::None, "", false, false},
        {"dbm", E::Module, D::None, "", false, false},
        {"dsm", E::Module, D::None, "", false, false},
        {"far", E::Module, D::None, "", false, false},
        {"med", E::Module, D::None, "", false, false},
        {"mdl", E::Module, D::None, "", false, false},
        {"mtm", E::Module, D::None, "", false, false},
        {"nst", E::Module, D::None, "", false, false},
        {"okt", E::Module, D::None, "", false, false},
        {"ptm", E::Module, D::None, "", false, false},
        {"stm", E::Module, D::None, "audio/x-stm", false, false},
        {"ult", E::Module, D::None, "", false, false},
        {"umx", E::Module, D::None, "", false, false},
        {"wow", E::Module, D::None, "", false, false},
        {"flac", E::Sampled, D::Sndfile, "audio/flac", true, false},
        {"ogg", E::Sampled, D::Sndfile, "audio/ogg", true, false},
        {"oga", E::Sampled, D::Sndfile, "audio/x-vorbis+ogg", true, false},
        {"opus", E::Sampled, D::Sndfile, "audio/x-opus+ogg", true, false},
        {"m4a", E::Sampled, D::Ffmpeg, "audio/mp4", true, false},
        {"aac", E::Sampled, D::Ffmpeg, "audio/aac", true, false},
        // Audio in an MP4 file; not offered in the dialog (most .mp4 files are films).
        {"mp4", E::Sampled, D::Ffmpeg, "", false, false},
        // The other lossless and lossy formats people keep, through FFmpeg.
        {"wv", E::Sampled, D::Ffmpeg, "audio/x-wavpack", false, true},
        {"ape", E::Sampled, D::Ffmpeg, "audio/x-ape", false, true},
        {"mpc", E::Sampled, D::Ffmpeg, "audio/x-musepack", false, true},
        {"tta", E::Sampled, D::Ffmpeg, "audio/x-tta", false, true},
        {"wma", E::Sampled, D::Ffmpeg, "audio/x-ms-wma", false, true},
        {"ac3", E::Sampled, D::Ffmpeg, "audio/ac3", false, true},
        {"eac3", E::Sampled, D::Ffmpeg, "audio/eac3", false, true},
    };
    return table;
}

bool isCueTrack(std::string_view path) {
    const std::size_t hash = path.rfind('#');
    // Refused: no '#', fewer than four characters before it (no room for ".cue"), nothing after
    // it, or more than three after it, which caps the track at 999.
    if (hash == std::string_view::npos || hash < 4 || hash + 1 >= path.size() || path.size() - hash > 4) return false;
    // The first digit must be 1-9, so "#0" and "#07" are refused while "album.cue#12" passes.
    if (path[hash + 1] < '1' || path[hash + 1] > '9') return false;
    for (std::size_t i = hash + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9') return false;
    // Only the four characters right before '#' are compared, case-blind, so "A.CUE#3" counts and
    // "album.cue.bak#3" (".bak") does not.
    std::string ext(path.substr(hash - 4, 4));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".cue";
}

namespace {

// Not in the table: no dialog line or MIME type names a track of a sheet.
const Kind kCueTrack{"cue#", Engine::Sampled, Decoding::None, "", false, false};

}  // namespace

const Kind* kindOf(std::string_view path) {
    if (isCueTrack(path)) return &kCueTrack;
    std::size_t dot = std::string_view::npos;
    // Scans back from the end; meeting a separator before any dot means the last element has none,
    // so "dir.v2/readme" gives null rather than the extension "v2/readme".
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') {
            dot = i;
            break;
        }
        if (path[i] == '/' || path[i] == '\\') return nullptr;
    }
    if (dot == std::string_view::npos) return nullptr;
    // A trailing dot leaves an empty extension, which no entry has, so "song." gives null.
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const Kind& k : all())
        if (k.ext == ext) return &k;
    return nullptr;
}

Engine engineOf(std::string_view path) {
    const Kind* k = kindOf(path);
    return k ? k->engine : Engine::None;
}

Decoding decodingOf(std::string_view path) {
    const Kind* k = kindOf(path);
    return k ? k->decoding : Decoding::None;
}

// The text before '|' is the visible label and the part after it the ';'-joined patterns, both in
// table order.
std::string moreSoundFilesFilter() {
    std::string patterns;
    for (const Kind& k : all()) {
        if (!k.more) continue;
        if (!patterns.empty()) patterns += ';';
        patterns += "*.";
        patterns += k.ext;
    }
    return "More sound files (" + patterns + ")|" + patterns;
}

std::string otherSoundFilesFilter() {
    std::string patterns;
    for (const Kind& k : all()) {
        if (!k.other) continue;
        if (!patterns.empty()) patterns += ';';
        patterns += "*.";
        patterns += k.ext;
    }
    return "Other lossless and lossy (" + patterns + ")|" + patterns;
}

// Non-playlist types are deduplicated (mid and midi share audio/midi); playlist types are held
// back and appended last, after the aliases, without that check.
std::vector<std::string> mimeTypes() {
    std::vector<std::string> out;
    std::vector<std::string> playlists;
    for (const Kind& k : all()) {
        if (k.mime.empty()) continue;
        if (k.engine == Engine::Playlist) {
            playlists.emplace_back(k.mime);
            continue;
        }
        if (std::find(out.begin(), out.end(), k.mime) == out.end()) out.emplace_back(k.mime);
    }
    // Other names the desktop uses for the same formats.
    for (const char* alias : {"audio/x-flac", "audio/x-vorbis+ogg", "audio/x-m4a"})
        if (std::find(out.begin(), out.end(), alias) == out.end()) out.emplace_back(alias);
    out.insert(out.end(), playlists.begin(), playlists.end());
    return out;
}

}  // namespace zet::kinds
