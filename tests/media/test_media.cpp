// The command sequences of CommonMedia against a recording fake of the sound device:
// one table of (operation, scripted replies) -> (commands sent, result).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "CommonMedia.h"
#include "MciPort.h"

namespace {

// A scripted device answer. rc is what mciSendString returns, and answer reaches the caller's
// reply only when rc is 0, so a failing entry such as kFail leaves the reply unwritten.
struct Reply {
    int rc;
    std::string answer;
};

// Answers each command from its script, in order; 0 and no answer once that runs out.
// Records the command and the reply size it came with.
class RecordingDevice : public zet::mci::MciPort {
public:
    // Keyed by the bare command text, without the size suffix that sent carries. Each deque is
    // used front to back, so two entries under one key answer the first and the second time that
    // command is sent.
    std::map<std::string, std::deque<Reply>> script;
    // Every command in call order. Rows compare it whole, so order, count and size suffixes all
    // have to match.
    std::vector<std::string> sent;

    int mciSendString(const std::string& command, std::string& reply, unsigned replySize) override {
        // The suffix appears only when replySize is not 255, e.g. "seek defDevice to  3000 [size
        // 0]". The lookup below still uses the bare command, which is why scripts never mention
        // sizes.
        sent.push_back(command + (replySize == 255 ? "" : " [size " + std::to_string(replySize) + "]"));
        // The default for an unscripted or used-up command: success with an empty answer.
        Reply r{0, ""};
        auto it = script.find(command);
        if (it != script.end() && !it->second.empty()) {
            r = it->second.front();
            it->second.pop_front();
        }
        // replySize is passed on unchanged to writeReply, so the caller's size limit goes with
        // every successful answer.
        if (r.rc == 0) zet::mci::writeReply(reply, replySize, r.answer);
        return r.rc;
    }
};

// One table case. op runs on a CommonMedia built over a fresh device and its return is compared
// with result. script pairs are queued in listed order, and sent is the exact expected log.
// Operations returning nothing are wrapped to return 0L, matching the default result.
struct Row {
    const char* name;
    std::function<long(CommonMedia&)> op;
    std::vector<std::pair<std::string, Reply>> script;
    std::vector<std::string> sent;
    long result = 0;
};

// A file that exists for the whole run (its short form is itself), removed at exit.
struct ExistingFile {
    // Built from the temp directory and the process id, so two runs at once do not share the file.
    // The name contains spaces, and the rows expect it inside the quotes of the open command
    // exactly as given.
    std::string path = std::filesystem::temp_directory_path().string() + "/zet media test " +
                       std::to_string(::getpid()) + ".mp3";
    // Writes one byte so the file exists before any row runs. The temporary stream closes at the
    // end of the statement.
    ExistingFile() { std::ofstream(path) << "x"; }
    ~ExistingFile() { std::remove(path.c_str()); }
};
// A namespace-scope object, so it is constructed before main, and thus before any test, and
// destroyed at exit.
const ExistingFile existing;
// A reference into existing. It is usable because existing is defined earlier in this same file,
// and objects in one file are initialized in order of definition.
const std::string& kExisting = existing.path;
const std::string kMissing = "/no/such/dir/song.mp3";
// Any nonzero rc is a failure for RecordingDevice. With kFail the answer stays empty and nothing
// is written to the reply.
const Reply kFail{266, ""};

// Built anew on each call. Each row's script is copied into its own device, so rows never share
// queued replies.
std::vector<Row> rows() {
    // The seek rows show the clamp: asking for 5000 with a length of 3000 sends 3000. A mode of
    // playing adds a stop first. The seek text has two spaces before the number and goes with
    // reply size 0. True results of mciIsNotStopped appear as -1.
    return {
        {"play: existing path opens unchanged",
         [](CommonMedia& m) { m.mciPlayFile(kExisting, "defDevice"); return 0L; },
         {},
         {"close defDevice", "open \"" + kExisting + "\" alias defDevice", "play defDevice"}},
        {"play: missing file opens an empty path, then closes",
         [](CommonMedia& m) { m.mciPlayFile(kMissing, "defDevice"); return 0L; },
         {{"open \"\" alias defDevice", kFail}},
         {"close defDevice", "open \"\" alias defDevice", "close defDevice"}},
        {"play: failing play closes",
         [](CommonMedia& m) { m.mciPlayFile(kExisting, "defDevice"); return 0L; },
         {{"play defDevice", kFail}},
         {"close defDevice", "open \"" + kExisting + "\" alias defDevice", "play defDevice", "close defDevice"}},
        {"play: failing first close does not matter",
         [](CommonMedia& m) { m.mciPlayFile(kExisting, "x"); return 0L; },
         {{"close x", kFail}},
         {"close x", "open \"" + kExisting + "\" alias x", "play x"}},

        {"stopclose: playing device is stopped and closed",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "playing"}}, {"status defDevice mode", {0, "stopped"}}},
         {"status defDevice mode", "stop defDevice", "status defDevice mode", "close defDevice"}},
        {"stopclose: finished device is closed without stop",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "stopped"}}, {"status defDevice mode", {0, "stopped"}}},
         {"status defDevice mode", "status defDevice mode", "close defDevice"}},
        {"stopclose: paused device stays open",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "paused"}}, {"status defDevice mode", {0, "paused"}}},
         {"status defDevice mode", "status defDevice mode"}},
        {"stopclose: no device, two failing queries and nothing else",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", kFail}, {"status defDevice mode", kFail}},
         {"status defDevice mode", "status defDevice mode"}},
        {"stopclose: second query failing after stopped leaves the spaces, no close",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "stopped"}}, {"status defDevice mode", kFail}},
         {"status defDevice mode", "status defDevice mode"}},
        {"stopclose: a stop that does not stop leaves it open",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "playing"}}, {"stop defDevice", kFail},
          {"status defDevice mode", {0, "playing"}}},
         {"status defDevice mode", "stop defDevice", "status defDevice mode"}},
        {"stopclose: mode judged by its first 7 characters",
         [](CommonMedia& m) { m.mciStopClose("defDevice"); return 0L; },
         {{"status defDevice mode", {0, "playing and more"}}, {"status defDevice mode", {0, "stoppedX"}}},
         {"status defDevice mode", "stop defDevice", "status defDevice mode", "close defDevice"}},

        {"seek: beyond the end seeks to the length, stops a playing device",
         [](CommonMedia& m) { m.mciSeekPlay(5000, "defDevice"); return 0L; },
         {{"status defDevice length", {0, "3000"}}, {"status defDevice mode", {0, "playing"}}},
         {"status defDevice length", "status defDevice mode", "stop defDevice",
          "seek defDevice to  3000 [size 0]", "play defDevice"}},
        {"seek: paused device gets no stop",
         [](CommonMedia& m) { m.mciSeekPlay(1000, "defDevice"); return 0L; },
         {{"status defDevice length", {0, "3000"}}, {"status defDevice mode", {0, "paused"}}},
         {"status defDevice length", "status defDevice mode", "seek defDevice to  1000 [size 0]", "play defDevice"}},
        {"seek: unreadable length makes every positive position 0",
         [](CommonMedia& m) { m.mciSeekPlay(1000, "defDevice"); return 0L; },
         {{"status defDevice length", kFail}, {"status defDevice mode", {0, "stopped"}}},
         {"status defDevice length", "status defDevice mode", "seek defDevice to  0 [size 0]", "play defDevice"}},
        {"seek: negative position is sent as it is, play follows a failed seek",
         [](CommonMedia& m) { m.mciSeekPlay(-5, "defDevice"); return 0L; },
         {{"status defDevice length", {0, "3000"}}, {"seek defDevice to -5", kFail}},
         {"status defDevice length", "status defDevice mode", "seek defDevice to -5 [size 0]", "play defDevice"}},

        {"length: number reply", [](CommonMedia& m) { return long{m.mciGetLength("defDevice")}; },
         {{"status defDevice length", {0, "3000"}}}, {"status defDevice length"}, 3000},
        {"length: failure gives 0", [](CommonMedia& m) { return long{m.mciGetLength("defDevice")}; },
         {{"status defDevice length", kFail}}, {"status defDevice length"}, 0},
        {"position: leading spaces and trailing text", [](CommonMedia& m) { return long{m.mciGetPosition("a")}; },
         {{"status a position", {0, "  42ms"}}}, {"status a position"}, 42},
        {"position: no number gives 0", [](CommonMedia& m) { return long{m.mciGetPosition("a")}; },
         {{"status a position", {0, "abc"}}}, {"status a position"}, 0},
        {"position: beyond 32 bits gives 0", [](CommonMedia& m) { return long{m.mciGetPosition("a")}; },
         {{"status a position", {0, "99999999999"}}}, {"status a position"}, 0},
        {"position: rounds to nearest", [](CommonMedia& m) { return long{m.mciGetPosition("a")}; },
         {{"status a position", {0, "2.7"}}}, {"status a position"}, 3},
        {"position: negative", [](CommonMedia& m) { return long{m.mciGetPosition("a")}; },
         {{"status a position", {0, "-7"}}}, {"status a position"}, -7},

        {"isnotstopped: failure is false", [](CommonMedia& m) { return long{m.mciIsNotStopped("a")}; },
         {{"status a mode", kFail}}, {"status a mode"}, 0},
        {"isnotstopped: stopped is false", [](CommonMedia& m) { return long{m.mciIsNotStopped("a")}; },
         {{"status a mode", {0, "stopped"}}}, {"status a mode"}, 0},
        {"isnotstopped: playing is true", [](CommonMedia& m) { return long{m.mciIsNotStopped("a")}; },
         {{"status a mode", {0, "playing"}}}, {"status a mode"}, -1},
        {"isnotstopped: paused is true", [](CommonMedia& m) { return long{m.mciIsNotStopped("a")}; },
         {{"status a mode", {0, "paused"}}}, {"status a mode"}, -1},
    };
}

// Each row gets its own device and CommonMedia, so scripted replies and the sent log start empty
// for every case.
TEST(CommonMediaSequences, SendExactlyTheseCommands) {
    for (const Row& row : rows()) {
        // Names the failing row in any expectation message from this iteration.
        SCOPED_TRACE(row.name);
        RecordingDevice device;
        // push_back per pair keeps the order of repeated keys, e.g. the two "status defDevice
        // mode" answers of the stopclose rows.
        for (const auto& [cmd, reply] : row.script) device.script[cmd].push_back(reply);
        CommonMedia media(device);
        // op runs first, so the sent log below holds everything it sent.
        EXPECT_EQ(row.result, row.op(media));
        EXPECT_EQ(row.sent, device.sent);
    }
}

// Number replies are read up to their first NUL only.
TEST(CommonMediaSequences, ReplyIsCutAtItsNul) {
    RecordingDevice device;
    device.script["status a length"].push_back({0, "12"});
    CommonMedia media(device);
    EXPECT_EQ(12, media.mciGetLength("a"));
    // The literal is split in two so that "\0" followed by "55" is not read as one octal escape.
    // The explicit length keeps the NUL inside the string: NUL, '5', '5'. Nothing comes before the
    // NUL, so the number is 0.
    EXPECT_EQ(0, CommonMedia::readNumber(std::string("\0" "55", 3)));
    // Holds '1', '2', NUL, '5', '5'. Reading stops at the NUL, so the trailing 55 is ignored and
    // 12 comes out.
    EXPECT_EQ(12, CommonMedia::readNumber(std::string("12\0" "55", 5)));
}

}  // namespace
