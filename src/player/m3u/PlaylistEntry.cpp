// The titles the last playlist read gave its entries (UI thread only).
#include "PlaylistEntry.h"

#include <unordered_map>

namespace zet::m3u {
namespace {

// A function-local static is built on its first call, and every function in this file then shares
// that one map. Nothing here locks it, so all callers must stay on the UI thread.
std::unordered_map<std::string, EntryInfo>& book() {
    static std::unordered_map<std::string, EntryInfo> remembered;
    return remembered;
}

}  // namespace

const EntryInfo* entryInfo(const std::string& path) {
    const auto& b = book();
    const auto it = b.find(path);
    return it == b.end() ? nullptr : &it->second;
}

void rememberEntries(const std::vector<Entry>& entries) {
    auto& b = book();
    // Clearing first means a path that was in the previous playlist but not in this one keeps no
    // old title.
    b.clear();
    for (const Entry& e : entries)
        if (!e.title.empty() || e.seconds >= 0) b.try_emplace(e.path, EntryInfo{e.title, e.seconds});
}

std::vector<std::string> pathsOf(std::vector<Entry>&& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    // Each path is moved out, so the caller's entries are left with moved-from paths; the rvalue
    // parameter makes the caller give them up explicitly.
    for (Entry& e : entries) out.push_back(std::move(e.path));
    return out;
}

std::vector<Entry> entriesOf(const std::vector<std::string>& paths) {
    std::vector<Entry> out;
    out.reserve(paths.size());
    for (const std::string& p : paths) {
        // A path with nothing remembered gets an empty title and -1, the same "none" values the
        // readers produce.
        Entry e{p, {}, -1};
        if (const EntryInfo* info = entryInfo(p)) {
            e.title = info->title;
            e.seconds = info->seconds;
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace zet::m3u
