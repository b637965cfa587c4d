// Timing of M3U reading and saving against the bare work underneath them.
// Prints "<name> <value> <unit> target <op><number>" lines; the best of several runs counts.
#include "M3uFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double bestMs(int runs, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        const std::chrono::duration<double, std::milli> d = Clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

// The floor for parsing: cut the bytes into one std::string per line (CR, LF, CR LF).
std::vector<std::string> splitLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            if (i > start)
                lines.emplace_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines.emplace_back(bytes.substr(start));
    return lines;
}

// A typical large playlist: an extended header, info lines, absolute and relative entries.
std::string makePlaylist(int entries)
{
    std::string out = "#EXTM3U\r\n";
    for (int i = 0; i < entries; ++i) {
        if (i % 2 == 0)
            out += "#EXTINF:" + std::to_string(180 + i % 120) + ",Some Artist - Track " + std::to_string(i) + "\r\n";
        if (i % 3 == 0)
            out += "Album " + std::to_string(i % 50) + "\\" + std::to_string(i % 20) + " - Track name.mp3\r\n";
        else
            out += "/home/listener/Music/Some Artist/Album " + std::to_string(i % 50) + "/" + std::to_string(i) +
                   " - A Song Title.mp3\r\n";
    }
    return out;
}

bool writeOnce(const std::string& path, const std::string& bytes, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    (!sync || ::fsync(fd) == 0);
    return ::close(fd) == 0 && ok;
}

void report(const char* name, double value, const char* unit, const char* target)
{
    std::printf("%s %.2f %s target %s\n", name, value, unit, target);
}

}  // namespace

int main()
{
    constexpr int kEntries = 100000;
    constexpr int kRuns = 15;
    const std::string bytes = makePlaylist(kEntries);
    const std::string dir = "/home/listener/Playlists/";

    size_t sink = 0;
    const double splitMs = bestMs(kRuns, [&] { sink += splitLines(bytes).size(); });
    const double parseMs = bestMs(kRuns, [&] { sink += zet::m3u::parsePlaylist(bytes, dir).size(); });
    // Same lines with one byte that is not UTF-8: the whole file goes through Windows-1252.
    const std::string legacy = bytes + "caf\xE9.mp3\r\n";
    const double parse1252Ms = bestMs(kRuns, [&] { sink += zet::m3u::parsePlaylist(legacy, dir).size(); });

    const auto entries = zet::m3u::parsePlaylist(bytes, dir);
    const std::string formatted = zet::m3u::formatPlaylist(entries);

    char dirTemplate[] = "/tmp/zet_bench_m3u_XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string target = std::string(dirTemplate) + "/list.m3u";
    const std::string plain = std::string(dirTemplate) + "/plain.m3u";
    bool ok = true;
    const double rawMs = bestMs(kRuns, [&] { ok &= writeOnce(plain, formatted, false); });
    const double rawSyncMs = bestMs(kRuns, [&] { ok &= writeOnce(plain, formatted, true); });
    std::string error;
    const double saveMs = bestMs(kRuns, [&] { ok &= zet::m3u::writePlaylist(target, entries, &error); });
    const double readMs = bestMs(kRuns, [&] { sink += zet::m3u::readPlaylist(target)->size(); });
    ::unlink(target.c_str());
    ::unlink(plain.c_str());
    ::rmdir(dirTemplate);
    if (!ok) {
        std::fprintf(stderr, "write failed: %s\n", error.c_str());
        return 1;
    }

    std::printf("# %d entries, %zu bytes in, %zu bytes out, best of %d runs (sink %zu)\n", kEntries, bytes.size(),
                formatted.size(), kRuns, sink);
    std::printf("# split %.2f ms, parse %.2f ms, parse as 1252 %.2f ms, read file %.2f ms\n", splitMs, parseMs,
                parse1252Ms, readMs);
    std::printf("# one write %.2f ms, one write + fsync %.2f ms, writePlaylist %.2f ms\n", rawMs, rawSyncMs, saveMs);
    report("m3u_parse_100k_vs_lines", parseMs / splitMs, "ratio", "<=3");
    report("m3u_parse_1252_100k_vs_lines", parse1252Ms / splitMs, "ratio", "<=3");
    report("m3u_write_100k_vs_one_write_fsync", saveMs / rawSyncMs, "ratio", "<=3");
    // A save flushes its data to disk before the rename (that is what makes it safe), so
    // the fair floor is one write plus fsync; the bare write is shown for comparison only.
    std::printf("# writePlaylist vs one write without fsync: %.2f x\n", saveMs / rawMs);
    return 0;
}
