// The frame index of MPEG audio files, kept once per file for the whole process.
//
// A far seek in an MPEG stream needs the byte offset of the frame that holds the target; the
// decoder only learns offsets by reading every frame header up to it (tens of milliseconds
// into an hour-long file). So each file gets one background scan: a second libmpg123 handle
// reads every frame header and leaves behind a frame index (mpg123_index) and the exact
// sample count. Decoders of that file hand the index to their own handle (mpg123_set_index),
// and take the exact length from it, which matters for VBR files without a Xing/LAME header.
//
// The cache is keyed by (path, size, modification time), so an edited file is scanned anew.
// At most one scan runs per file. A scan runs only while some decoder of the file wants it:
// when the last ticket for the file is released (the track closes) the scanner stops at its
// next chunk of frames, and the next open of the file starts a fresh scan.
//
// Threads: want() runs on the UI thread (it only looks up the cache and may start a thread);
// a ticket's exactSamples() and release() are safe on any thread; applyTo() runs on the
// decoder's worker thread. Scanner threads are detached and own their libmpg123 handle; they
// share only the Entry (its mutex guards the index and the scan bookkeeping, its atomics the
// finished flag and the exact length).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct mpg123_handle_struct;

namespace zet::audio::mpeg {

struct Entry;

// Any thread: a libmpg123 handle set up as every decoder and scanner of ours sets it up
// (float stereo at the stream's rate, gapless, quiet), so that frame numbers agree between
// the handle that builds an index and the handles that use it. Null when out of memory.
mpg123_handle_struct* newHandle();

// Off: want() starts no scan and gives no ticket (a process that may not start threads or
// open files by name: the decoder helper). On by default.
void setScansAllowed(bool allowed);

class IndexTicket {
public:
    // UI thread. A claim on the index of the file at `path` (as it is now on disk), starting
    // its scan when none has finished or is running. Null when the file cannot be stat'ed.
    static std::unique_ptr<IndexTicket> want(const std::string& path);
    ~IndexTicket();  // releases
    IndexTicket(const IndexTicket&) = delete;
    IndexTicket& operator=(const IndexTicket&) = delete;

    // Any thread, once or more: this decoder no longer wants the scan.
    void release();

    // Any thread: the exact length in samples once the scan has finished, else -1.
    std::int64_t exactSamples() const;
    // Any thread: the scan has finished.
    bool ready() const;
    // Worker thread: hands the finished index to `handle`. False when it is not ready yet.
    bool applyTo(mpg123_handle_struct* handle) const;

private:
    explicit IndexTicket(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
    std::atomic<bool> released_{false};
};

// Any thread: waits until no scan is running any more (tests, fuzzing, a tidy exit).
void waitForScans();

// Any thread: how many scans started, finished with an index, and stopped because nobody
// wanted them any more; for tests.
struct ScanCounts {
    long started = 0;
    long finished = 0;
    long cancelled = 0;
};
ScanCounts scanCounts();

// Tests only: called on the scanner thread before each chunk of frames (null: nothing).
void setScanChunkHook(std::function<void()> hook);

// Tests only: forgets every finished index (running scans keep theirs).
void clearCache();

}  // namespace zet::audio::mpeg
