// Part of the decoder helper program only (zet-xmp): what it does with a file that is not a
// module. A sampled file is decoded here at its own rate and its frames sent to the player,
// which resamples, evens out and mixes them; a file's tags, title and picture are read here
// and sent as plain text and bytes. Everything that reads the file's bytes (libsndfile,
// libmpg123, libFLAC, libvorbisfile, FFmpeg, TagLib, our MIDI readers) runs in this process.
//
// Threads: the helper has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zet::modplug::serve {

// The socket to the player, with its whole-message reads and writes (false: the player has
// gone, or the socket failed).
constexpr int kSocket = 0;
bool readAll(void* to, std::size_t n);
bool writeAll(const void* from, std::size_t n);

// Reads one request and the descriptor that may come with it (-1 when none did).
bool receiveRequest(void* request, std::size_t size, int& fd);

// Libraries that would load or set themselves up at their first file (FFmpeg is loaded on
// demand, which opens files): done before the sandbox closes. `ffmpeg`: this helper is for
// FFmpeg's kinds and loads it; otherwise FFmpeg is never tried here.
void prepareLibraries(bool ffmpeg);

// Serves the sampled file behind `fd` (taken over) until the player goes.
void sampled(int fd, const std::string& name);
// Answers what the file behind `fd` (taken over) says about itself, once.
void describe(int fd, const std::string& name, std::uint32_t arg);
// Serves an internet radio stream read from `fd` (taken over) until the player goes.
void stream(int fd, std::uint64_t metaInterval, int outRate, const std::string& contentType);
// Answers a MIDI file's song, read and checked here and written anew (MidiFile::canonical),
// once.
void midi(int fd);

}  // namespace zet::modplug::serve
