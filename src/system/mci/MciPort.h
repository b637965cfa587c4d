// The command-string sound device as its callers see it: one entry point taking a
// command text such as "open \"/music/a.mp3\" alias defDevice" or "status defDevice mode".
#pragma once

#include <functional>
#include <string>

namespace zet::mci {

class MciPort {
public:
    virtual ~MciPort() = default;
    // Runs one command. Returns 0 on success and a non-zero error code otherwise.
    // On success the answer (empty for commands that answer nothing) is written at the
    // start of `reply` followed by a NUL, cut to replySize - 1 characters; with replySize
    // 0 nothing is written. On failure `reply` is left as it was. `reply` is grown to
    // replySize characters when it is shorter.
    virtual int mciSendString(const std::string& command, std::string& reply, unsigned replySize) = 0;
    // Called (on some worker thread, never the output callback) each time a track that
    // played reaches its end by itself; set once, before anything is opened.
    virtual void setEndNotifier(std::function<void()> notify) { (void)notify; }
    // Why the last "open" failed, in a few words for the user; empty when it did not fail
    // or the device cannot tell.
    virtual std::string lastOpenError() const { return {}; }
    // Why the track open under `alias` could not be read after all, when the device reads
    // it on a worker after "open" has answered (a MIDI file that is not one); empty while
    // it is being read, once it is open, or when the device cannot tell.
    virtual std::string loadError(const std::string& alias) {
        (void)alias;
        return {};
    }
};

// Writes `answer` into a reply buffer by the rules above; for implementations.
inline void writeReply(std::string& reply, unsigned replySize, const std::string& answer) {
    if (replySize == 0) return;
    if (reply.size() < replySize) reply.resize(replySize, '\0');
    const std::size_t n = answer.size() < replySize - 1 ? answer.size() : replySize - 1;
    reply.replace(0, n, answer, 0, n);
    reply[n] = '\0';
}

}  // namespace zet::mci
