// The title of a file by its kind, read in the decoder helper process (SampledChild.h): tags,
// a MIDI file's track name and a module's own title are all read there, within a budget of
// the helper's CPU time, so a file that makes a reader crash or spin gives no title.
#include "SampledChild.h"
#include "Titles.h"

namespace zet::tags {

std::string moduleTitle(const std::string& path) { return readTitle(path); }

std::string readTitle(const std::string& path) {
    try {
        return modplug::describeFile(path, false).tags.title;
    } catch (...) {
        return {};
    }
}

}  // namespace zet::tags
