// Editing the playlist from the keyboard: what is left after entries are removed, and
// which entry is selected then. Only the list changes: no file is touched, and the track
// that plays (an entry removed or not) plays on.
#pragma once

#include <string>
#include <vector>

namespace zet::player {

struct ListAfterRemoval {
    std::vector<std::string> entries;  // the entries kept, in their order
    int removed = 0;                   // how many went
    // The entry to select afterwards: the one that moved into the place of the first
    // removed, or the new last one when the removed ran to the end; -1 when none is left
    // (or nothing was removed).
    int selected = -1;
};

// Removes the entries at `rows` (any order; repeats and rows that name no entry are
// ignored) from `entries`.
ListAfterRemoval removeRows(const std::vector<std::string>& entries, const std::vector<int>& rows);

}  // namespace zet::player
