/*
 * Builds the list left after removing rows. The first pass marks valid rows and finds the lowest,
 * the second copies kept entries and counts removed ones, and the selection is then clamped into
 * the shorter list.
 */
#include "ListEdit.h"

#include <algorithm>

namespace zet::player {

ListAfterRemoval removeRows(const std::vector<std::string>& entries, const std::vector<int>& rows) {
    std::vector<bool> gone(entries.size(), false);
    int first = -1;
    for (int r : rows) {
        if (r < 0 || static_cast<std::size_t>(r) >= entries.size()) continue;
        gone[static_cast<std::size_t>(r)] = true;
        first = first < 0 ? r : std::min(first, r);
    }
    ListAfterRemoval after;
    after.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone[i]) ++after.removed;
        else after.entries.push_back(entries[i]);
    }
    // For example, with five entries and rows 3 and 4 removed, first is 3 and three entries are
    // kept, so the selection is min(3, 2) = 2.
    if (after.removed > 0 && !after.entries.empty())
        after.selected = std::min(first, static_cast<int>(after.entries.size()) - 1);
    return after;
}

}  // namespace zet::player
