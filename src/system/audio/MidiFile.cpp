/*
 * Parses a Standard MIDI File, bare or inside an RMI RIFF wrapper, into a MidiFile. parse()
 * unwraps the RIFF, reads the MThd header, then decodes each MTrk chunk once through readTrack();
 * that uses a Cursor over a bounds-checked Reader, collecting tempo changes and each track's end
 * tick. The tempo changes are then sorted and folded into a map whose running millisecond totals
 * let msAtTick() and tickAtMs() convert either way; SMPTE division uses a fixed tick rate instead.
 * canonical() and programs() later walk the track bodies again, kept as offsets into smf_, relying
 * on parse() having already accepted every track.
 */
#include "MidiFile.h"

#include <algorithm>
#include <cmath>

namespace zet::audio {
namespace {

// parse() rejects a header that declares more tracks than this.
constexpr std::size_t kMaxTracks = 128;  // FluidSynth's player plays no more

struct Reader {
    std::string_view data;
    std::size_t at = 0;

    // Written as n <= size - at rather than at + n <= size, so a huge n cannot overflow; this
    // needs at never to pass data.size().
    bool has(std::size_t n) const { return n <= data.size() - at; }
    bool u8(std::uint32_t& v) {
        if (!has(1)) return false;
        v = static_cast<unsigned char>(data[at++]);
        return true;
    }
    bool be(std::size_t n, std::uint32_t& v) {
        if (!has(n)) return false;
        v = 0;
        // Most significant byte first: bytes 00 00 01 E0 give 480.
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data[at++]);
        return true;
    }
    bool le32(std::uint32_t& v) {
        if (!has(4)) return false;
        v = 0;
        // Bytes are taken from last to first, so the byte at at+3 ends up highest: 10 00 00 00
        // gives 16.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        at += 4;
        return true;
    }
    // Seven bits per byte, with the high bit set on every byte but the last, at most four bytes.
    // Bytes 81 00 give (1 << 7) | 0 = 128; a fourth byte with its high bit set fails.
    bool varlen(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint32_t b = 0;
            if (!u8(b)) return false;
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(std::size_t n) {
        if (!has(n)) return false;
        at += n;
        return true;
    }
};

// An RMI file is a RIFF form "RMID" whose "data" chunk is the SMF.
std::optional<std::string_view> unwrapRiff(std::string_view bytes) {
    // Bytes without a RIFF tag are passed on unchanged; parse() then checks them for MThd.
    if (bytes.substr(0, 4) != "RIFF") return bytes;
    if (bytes.size() < 12 || bytes.substr(8, 4) != "RMID") return std::nullopt;
    Reader r{bytes, 12};
    // Each chunk is a 4-byte id, a little-endian 32-bit size and a body padded to an even length.
    while (r.has(8)) {
        const std::string_view id = bytes.substr(r.at, 4);
        r.at += 4;
        std::uint32_t size = 0;
        r.le32(size);
        if (id == "data") {
            if (!r.has(size)) return std::nullopt;
            return bytes.substr(r.at, size);
        }
        // An odd-sized chunk is followed by one pad byte, so a size of 5 skips 6 bytes.
        if (!r.skip(size) || !r.skip(size & 1)) return std::nullopt;
    }
    return std::nullopt;
}

// One track's events, one at a time. Only channel messages carry their data bytes out;
// meta events give their type and body.
struct Cursor {
    Reader r;
    // Absolute tick of the last event read: the sum of all deltas so far.
    std::int64_t tick = 0;
    // Status of the last channel message, for running status; 0 when there is none.
    std::uint32_t running = 0;

    struct Event {
        std::uint32_t status = 0;  // 0xff for a meta event
        std::uint32_t data1 = 0, data2 = 0;
        std::uint32_t metaType = 0;
        std::string_view meta;
    };

    bool atEnd() const { return r.at == r.data.size(); }

    // False when the track is damaged.
    bool next(Event& e) {
        std::uint32_t delta = 0, status = 0;
        if (!r.varlen(delta) || !r.u8(status)) return false;
        tick += delta;
        if (status < 0x80) {  // running status: this byte is the first data byte
            // A data byte with no earlier channel message to repeat means the track is damaged.
            if (running == 0) return false;
            // Steps back so the byte is read again as data1.
            --r.at;
            status = running;
        }
        e = Event{};
        e.status = status;
        if (status == 0xff) {
            std::uint32_t len = 0;
            if (!r.u8(e.metaType) || !r.varlen(len) || !r.has(len)) return false;
            e.meta = r.data.substr(r.at, len);
            r.at += len;
        } else if (status == 0xf0 || status == 0xf7) {
            std::uint32_t len = 0;
            if (!r.varlen(len) || !r.has(len)) return false;
            e.meta = r.data.substr(r.at, len);
            r.at += len;
            // A system-exclusive message cancels running status, so a bare data byte after it
            // fails.
            running = 0;
        } else if (status >= 0xf0) {
            return false;  // system common and real-time messages do not belong in a file
        } else {
            running = status;
            const std::uint32_t kind = status & 0xf0;
            // Program change (0xc0) and channel pressure (0xd0) carry one data byte, all other
            // channel messages two. Values above 127 pass here; ProgramWalk::event() and
            // canonical() drop such messages.
            if (!r.u8(e.data1) || (kind != 0xc0 && kind != 0xd0 && !r.u8(e.data2))) return false;
        }
        return true;
    }

    bool endOfTrack(const Event& e) const { return (e.status == 0xff && e.metaType == 0x2f) || atEnd(); }
};

// Walks one track's events; collects tempo changes; gives the tick of its end.
bool readTrack(std::string_view body, std::vector<std::pair<std::int64_t, std::int64_t>>& tempos,
               std::int64_t& endTick) {
    Cursor c{{body}};
    Cursor::Event e;
    while (true) {
        if (!c.next(e)) return false;
        // Tempo meta event: microseconds per quarter note, big-endian in three bytes; 07 A1 20
        // gives 500000.
        if (e.status == 0xff && e.metaType == 0x51 && e.meta.size() == 3) {
            const std::int64_t us = (static_cast<unsigned char>(e.meta[0]) << 16) |
                                    (static_cast<unsigned char>(e.meta[1]) << 8) | static_cast<unsigned char>(e.meta[2]);
            // A zero tempo is rejected because tickAtMs() divides by usPerQuarter.
            if (us == 0) return false;
            tempos.emplace_back(c.tick, us);
        }
        if (c.endOfTrack(e)) {  // a track without an end-of-track event ends with its data
            endTick = c.tick;
            return true;
        }
    }
}

// The instruments the song selects, following each channel's bank and program through the
// song in the order FluidSynth's player meets the events: by tick, then by track.
class ProgramWalk {
public:
    void event(int channel, const Cursor::Event& e) {
        if (e.data1 > 127 || e.data2 > 127) return;  // the synth refuses such a message
        const std::uint32_t kind = e.status & 0xf0;
        const bool percussion = channel == MidiFile::kPercussionChannel;
        // Bank select MSB (CC0) is remembered per channel. The percussion channel ignores it,
        // since its bank is fixed.
        if (kind == 0xb0 && e.data1 == 0 && !percussion) {
            bank_[channel] = static_cast<int>(e.data2);
        } else if (kind == 0xc0) {
            add(channel, percussion ? MidiFile::kPercussionBank : bank_[channel], static_cast<int>(e.data1));
            chosen_[channel] = true;
        } else if (kind == 0x90 && e.data2 > 0 && !chosen_[channel]) {
            add(channel, percussion ? MidiFile::kPercussionBank : 0, 0);
            chosen_[channel] = true;
        }
    }
    // Bits are scanned in increasing index, so the output is sorted by (channel, bank, program)
    // with each entry once. Index 164992 decodes as channel 164992 / 16512 = 9, bank 1289 % 129 =
    // 128, program 0.
    std::vector<MidiFile::Program> programs() const {
        std::vector<MidiFile::Program> out;
        for (std::size_t w = 0; w < used_.size(); ++w)
            for (std::uint64_t bits = used_[w]; bits != 0; bits &= bits - 1) {
                // bits &= bits - 1 clears the lowest set bit, and ctz gives its position within
                // the word.
                const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                out.push_back({static_cast<int>(i / (kBanks * 128)), static_cast<int>(i / 128 % kBanks),
                               static_cast<int>(i % 128)});
            }
        return out;
    }

private:
    // 129 banks: 0..127 plus the percussion bank 128.
    static constexpr std::size_t kBanks = MidiFile::kPercussionBank + 1;
    void add(int channel, int bank, int program) {
        const std::size_t i = (static_cast<std::size_t>(channel) * kBanks + static_cast<std::size_t>(bank)) * 128 +
                              static_cast<std::size_t>(program);
        used_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    int bank_[16] = {};
    bool chosen_[16] = {};
    // 16 channels × 129 banks × 128 programs / 64 = 4128 words.
    std::vector<std::uint64_t> used_ = std::vector<std::uint64_t>(16 * kBanks * 128 / 64);  // a bit each
};

// Walks tracks that have been read whole by readTrack() once more, merged by tick (format
// 2: one after another), for the instruments.
std::vector<MidiFile::Program> collectPrograms(const std::vector<std::string_view>& tracks, bool sequential) {
    ProgramWalk walk;
    std::vector<Cursor> cursors;
    for (std::string_view t : tracks) cursors.push_back(Cursor{{t}});
    // Pending event of each track that is not done, in a min-heap by (tick, track).
    std::vector<Cursor::Event> pending(cursors.size());
    using Key = std::pair<std::int64_t, std::size_t>;
    std::vector<Key> heap;
    // A greater-than comparator turns the std heap functions into a min-heap. Equal ticks are
    // ordered by track index.
    auto later = [](const Key& a, const Key& b) { return a > b; };
    std::int64_t offset = 0;  // format 2: the end of the tracks before
    auto push = [&](std::size_t i) {
        Cursor& c = cursors[i];
        if (c.atEnd() || !c.next(pending[i])) return;  // read whole before: does not fail
        // In format 2, a track's ticks are shifted by the summed end ticks of the tracks before
        // it.
        heap.emplace_back(c.tick + (sequential ? offset : 0), i);
        std::push_heap(heap.begin(), heap.end(), later);
    };
    auto run = [&] {
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const std::size_t i = heap.back().second;
            heap.pop_back();
            const Cursor::Event& e = pending[i];
            // Only channel messages (0x80..0xef) reach the walk; the low nibble is the channel.
            if (e.status >= 0x80 && e.status < 0xf0) walk.event(static_cast<int>(e.status & 0x0f), e);
            if (!cursors[i].endOfTrack(e)) push(i);
            else if (sequential) offset += cursors[i].tick;
        }
    };
    // Each track is pushed and drained before the next one starts, so the heap holds at most one
    // entry and offset already includes every earlier track.
    if (sequential) {
        for (std::size_t i = 0; i < cursors.size(); ++i) {
            push(i);
            run();
        }
    } else {
        for (std::size_t i = 0; i < cursors.size(); ++i) push(i);
        run();
    }
    return walk.programs();
}

}  // namespace

std::optional<MidiFile> MidiFile::parse(std::string_view bytes) {
    const auto smf = unwrapRiff(bytes);
    if (!smf) return std::nullopt;
    Reader r{*smf};
    std::uint32_t headerLen = 0, format = 0, tracks = 0, division = 0;
    // Header: "MThd", a 4-byte length of at least 6, then format, track count and division as
    // 16-bit fields.
    if (smf->substr(0, 4) != "MThd" || !r.skip(4) || !r.be(4, headerLen) || headerLen < 6 || !r.has(headerLen))
        return std::nullopt;
    r.be(2, format);
    r.be(2, tracks);
    r.be(2, division);
    // Skips any header bytes beyond the six that are read.
    r.at = 8 + headerLen;
    if (format > 2 || tracks == 0 || tracks > kMaxTracks || division == 0) return std::nullopt;

    MidiFile file;
    file.division_ = division;
    // SMPTE division: the high byte is minus the frames per second as a signed byte, the low byte
    // is ticks per frame. 0xE728 gives -(-25) = 25 fps × 40 = 1000 ticks a second.
    if (division & 0x8000) {
        const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        const int perFrame = static_cast<int>(division & 0xff);
        if (fps <= 0 || perFrame == 0) return std::nullopt;
        // 29 stands for 29.97 frames a second: with 40 ticks per frame, 1198.8 ticks a second.
        file.smpteTicksPerSecond_ = (fps == 29 ? 29.97 : fps) * perFrame;
    } else {
        file.ticksPerQuarter_ = static_cast<int>(division);
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> tempos;
    std::uint32_t found = 0;
    // Chunks with other ids are skipped. The loop stops once the declared number of tracks is
    // found or the data runs out.
    while (found < tracks && r.has(8)) {
        const std::string_view id = smf->substr(r.at, 4);
        r.at += 4;
        std::uint32_t len = 0;
        r.be(4, len);
        if (!r.has(len)) return std::nullopt;
        if (id == "MTrk") {
            std::int64_t end = 0;
            if (len == 0 || !readTrack(smf->substr(r.at, len), tempos, end)) return std::nullopt;
            // The offset is taken in *smf, the same bytes that are copied into smf_ below.
            file.tracks_.emplace_back(r.at, len);
            // Format 2 tracks play one after another, 0 and 1 together.
            file.endTick_ = format == 2 ? file.endTick_ + end : std::max(file.endTick_, end);
            ++found;
        }
        r.at += len;
    }
    if (found != tracks) return std::nullopt;

    file.smf_ = std::string(*smf);
    // The stable sort keeps events at the same tick in the order read (by track, then within a
    // track). The loop below therefore keeps the last tempo read at each tick, and a tempo at tick
    // 0 replaces the default.
    std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.first < b.first; });
    file.tempos_.push_back({0, 500000, 0.0});  // 120 beats a minute until told otherwise
    for (const auto& [tick, us] : tempos) {
        if (tick == file.tempos_.back().tick)
            file.tempos_.back().usPerQuarter = us;
        else
            file.tempos_.push_back({tick, us, 0.0});
    }
    // Each segment's start in milliseconds adds up the one before. At 480 ticks per quarter and
    // 500000 µs, a change at tick 960 starts at 960 × 500000 / 480000 = 1000 ms. With SMPTE time
    // the loop does not run.
    for (std::size_t i = 1; file.ticksPerQuarter_ > 0 && i < file.tempos_.size(); ++i) {
        const Tempo& prev = file.tempos_[i - 1];
        file.tempos_[i].msAtTick =
            prev.msAtTick + static_cast<double>(file.tempos_[i].tick - prev.tick) * prev.usPerQuarter /
                                (1000.0 * file.ticksPerQuarter_);
    }
    // Rejects songs that last no time at all.
    if (file.lengthMs() <= 0) return std::nullopt;
    file.sequential_ = format == 2;
    return file;
}

namespace {

// The low seven bits go into the buffer first and are written out in reverse, with the
// continuation bit on every group but the last: 200 gives bytes[0] = 0x48, bytes[1] = 0x81,
// written as 81 48.
void putVarlen(std::string& out, std::uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7f);
    while ((v >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (v & 0x7f));
    while (n > 0) out.push_back(bytes[--n]);
}

void putBe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string MidiFile::canonical() const {
    std::string out = "MThd";
    putBe(out, 6, 4);
    // A format 0 file is written as format 1 holding its single track.
    putBe(out, sequential_ ? 2 : 1, 2);
    putBe(out, static_cast<std::uint32_t>(tracks_.size()), 2);
    putBe(out, division_, 2);
    for (auto [at, len] : tracks_) {
        std::string body;
        Cursor c{{std::string_view(smf_).substr(at, len)}};
        Cursor::Event e;
        std::int64_t written = 0;  // the tick of the last event written
        auto delta = [&] {
            // Deltas are measured from the last event written, so the time of dropped events is
            // folded into the next event that is kept.
            putVarlen(body, static_cast<std::uint32_t>(c.tick - written));
            written = c.tick;
        };
        while (c.next(e)) {  // read whole by parse(): every event comes
            const std::uint32_t kind = e.status & 0xf0;
            if (e.status >= 0x80 && e.status < 0xf0) {
                if (e.data1 > 127 || e.data2 > 127) continue;  // the synthesiser refuses such a message
                delta();
                body.push_back(static_cast<char>(e.status));
                body.push_back(static_cast<char>(e.data1 & 0x7f));
                if (kind != 0xc0 && kind != 0xd0) body.push_back(static_cast<char>(e.data2 & 0x7f));
            } else if (e.status == 0xf0) {
                delta();
                body.push_back(static_cast<char>(0xf0));
                putVarlen(body, static_cast<std::uint32_t>(e.meta.size()));
                body.append(e.meta);
            } else if (e.status == 0xff && e.metaType == 0x51 && e.meta.size() == 3) {
                delta();
                body.append("\xff\x51\x03", 3);
                body.append(e.meta);
            }
            if (c.endOfTrack(e)) break;
        }
        // The end-of-track event goes at the tick of the last event read, so the track keeps its
        // length even if its last events were dropped.
        delta();
        body.append("\xff\x2f\x00", 3);
        out += "MTrk";
        putBe(out, static_cast<std::uint32_t>(body.size()), 4);
        out += body;
    }
    return out;
}

std::vector<MidiFile::Program> MidiFile::programs() const {
    std::vector<std::string_view> bodies;
    for (auto [at, len] : tracks_) bodies.push_back(std::string_view(smf_).substr(at, len));
    return collectPrograms(bodies, sequential_);
}

std::int64_t MidiFile::msAtTick(std::int64_t tick) const {
    tick = std::clamp<std::int64_t>(tick, 0, endTick_);
    // With SMPTE time the conversion is linear: 1000 ticks at 1000 ticks a second give 1000 ms.
    if (ticksPerQuarter_ == 0) return static_cast<std::int64_t>(std::floor(tick * 1000.0 / smpteTicksPerSecond_));
    // upper_bound finds the first segment after tick, and the one before it contains tick. It
    // always exists because tempos_[0] starts at tick 0 and tick is clamped to 0 or more. With a
    // 250000 µs segment from tick 960 at 1000 ms, tick 1440 gives 1000 + 480 × 250000 / 480000 =
    // 1250.
    auto it = std::upper_bound(tempos_.begin(), tempos_.end(), tick, [](std::int64_t t, const Tempo& e) { return t < e.tick; });
    const Tempo& seg = *std::prev(it);
    const double ms = seg.msAtTick + static_cast<double>(tick - seg.tick) * seg.usPerQuarter / (1000.0 * ticksPerQuarter_);
    // The epsilon keeps a product such as 1249.9999999 from flooring one millisecond short.
    return static_cast<std::int64_t>(std::floor(ms + 1e-9));
}

std::int64_t MidiFile::tickAtMs(std::int64_t ms) const {
    if (ms <= 0) return 0;
    double tick = 0;
    if (ticksPerQuarter_ == 0) {
        tick = ms * smpteTicksPerSecond_ / 1000.0;
    } else {
        // The same search, this time by each segment's starting millisecond; ms is above 0 here,
        // so there is always a segment before it.
        auto it = std::upper_bound(tempos_.begin(), tempos_.end(), static_cast<double>(ms),
                                   [](double m, const Tempo& e) { return m < e.msAtTick; });
        const Tempo& seg = *std::prev(it);
        // The inverse of msAtTick(). The clamp below keeps the result within 0..endTick_.
        tick = static_cast<double>(seg.tick) + (ms - seg.msAtTick) * 1000.0 * ticksPerQuarter_ / seg.usPerQuarter;
    }
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(tick + 1e-9)), 0, endTick_);
}

}  // namespace zet::audio
