// XSPF playlists: see XspfFile.h.
#include "XspfFile.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <cctype>

#include "EntryPath.h"
#include "StreamAddress.h"

namespace zet::m3u {
namespace {

// Always returns false; the callers here ignore the result and return nullopt themselves.
bool fail(std::string* reason, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return false;
}

// The entry a <location> names, or empty when it names nothing the player plays: streams
// as written; file:// addresses and relative references percent-decoded to path bytes.
std::string entryOfLocation(const QString& text, const std::string& playlistDir) {
    const std::string location = text.trimmed().toStdString();
    if (location.empty()) return {};
    // Stream addresses are returned before any percent-decoding, so they stay exactly as written.
    if (files::isStreamAddress(location)) return location;
    size_t schemeEnd = 0;
    while (schemeEnd < location.size() && (std::isalnum(static_cast<unsigned char>(location[schemeEnd])) ||
                                           location[schemeEnd] == '+' || location[schemeEnd] == '-' ||
                                           location[schemeEnd] == '.'))
        ++schemeEnd;
    const bool hasScheme = schemeEnd > 0 && schemeEnd < location.size() && location[schemeEnd] == ':';
    std::string path;
    if (hasScheme) {
        // file:///m/a.mp3 or file://localhost/m/a.mp3; any other scheme or host is not ours.
        std::string rest;
        if (location.compare(0, 8, "file:///") == 0) rest = location.substr(7);
        else if (location.compare(0, 17, "file://localhost/") == 0) rest = location.substr(16);
        else return {};
        path = detail::percentDecode(rest);
    } else {
        path = detail::percentDecode(location);
        if (path.empty()) return {};
        // playlistDir ends in '/', so "sub/a.mp3" read from "/m/" becomes "/m/sub/a.mp3".
        if (path[0] != '/') path = playlistDir + path;
    }
    // A "%00" decodes to an embedded NUL, and such a path is refused.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

}  // namespace

std::optional<std::vector<Entry>> parseXspf(std::string_view bytes, const std::string& playlistDir,
                                            std::string* reason) {
    // fromRawData does not copy, so `bytes` must outlive the reader; here that holds because
    // everything happens inside this call.
    QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Belt and braces: no declared entity is ever expanded (refused below), and Qt's own
    // limit stops any expansion that got past that.
    xml.setEntityExpansionLimit(0);
    std::vector<Entry> out;
    int depth = 0;          // element depth: 1 is <playlist>
    bool rootSeen = false;
    bool inTrackList = false;
    int trackDepth = 0;     // depth of the <track> being read; 0 when none
    Entry track;
    std::string title, creator;
    bool haveLocation = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Any entity declaration refuses the whole document, even if it is never used.
        if (token == QXmlStreamReader::DTD) {
            if (!xml.entityDeclarations().isEmpty()) {
                fail(reason, "the XSPF playlist declares XML entities, which the player does not expand");
                return std::nullopt;
            }
        } else if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            // The first start element must be <playlist>; any other root stops reading at once.
            if (depth == 1) {
                if (name != u"playlist") {
                    fail(reason, "it is not an XSPF playlist (its root is not <playlist>)");
                    return std::nullopt;
                }
                rootSeen = true;
            } else if (depth == 2 && name == u"trackList") {
                inTrackList = true;
            } else if (inTrackList && depth == 3 && name == u"track") {
                trackDepth = depth;
                track = Entry{};
                title.clear();
                creator.clear();
                haveLocation = false;
            } else if (trackDepth != 0 && depth == trackDepth + 1) {
                // Text-only elements of the track; readElementText leaves us at its end (and
                // may move the buffer that name() looked into: the name is copied first).
                const QString element = name.toString();
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
                // readElementText has already consumed the end tag, so no EndElement token comes
                // for this element; depth is lowered here instead.
                --depth;
                // Leaves the loop; the error is reported after it.
                if (xml.hasError()) break;
                // The first location that resolves to something playable wins. One that resolves
                // empty leaves haveLocation false, so a later location can still be used.
                if (element == u"location" && !haveLocation) {
                    track.path = entryOfLocation(text, playlistDir);
                    haveLocation = !track.path.empty();
                } else if (element == u"title" && title.empty()) {
                    title = text.trimmed().toStdString();
                } else if (element == u"creator" && creator.empty()) {
                    creator = text.trimmed().toStdString();
                } else if (element == u"duration" && track.seconds < 0) {
                    bool ok = false;
                    const qlonglong ms = text.trimmed().toLongLong(&ok);
                    // Integer division truncates: 125999 ms gives 125 seconds.
                    if (ok && ms >= 0) track.seconds = ms / 1000;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (trackDepth != 0 && depth == trackDepth) {
                trackDepth = 0;
                if (haveLocation) {
                    // With creator "A" and title "B" the result is "A - B". With only one of them,
                    // it is used alone, and with neither the title is empty.
                    track.title = creator.empty() ? title : title.empty() ? creator : creator + " - " + title;
                    out.push_back(std::move(track));
                }
            } else if (depth == 2) {
                inTrackList = false;
            }
            // Every end tag lowers depth, except the children already consumed by readElementText.
            --depth;
        }
    }
    if (xml.hasError()) {
        const std::string what = xml.error() == QXmlStreamReader::PrematureEndOfDocumentError
                                     ? "the XSPF playlist ends too early"
                                     : "it is not well-formed XML (line " + std::to_string(xml.lineNumber()) +
                                           ": " + xml.errorString().toStdString() + ")";
        fail(reason, what);
        return std::nullopt;
    }
    // Reached when the input ended with no start element and no reported error.
    if (!rootSeen) {
        fail(reason, "it is not an XSPF playlist (no <playlist> element)");
        return std::nullopt;
    }
    return out;
}

}  // namespace zet::m3u
