// SDL, FluidSynth and FFmpeg are loaded when they are first needed (the output at the first
// track, the synthesiser at the first MIDI file, FFmpeg at the first AAC/M4A file), not when
// the program starts: together
// they bring in over a hundred shared libraries, which would slow every start-up.
//
// Each table holds the functions the player uses, under their own names. The tables are
// filled once, thread-safely, on first use and never change afterwards.
#pragma once

#include <SDL.h>
#include <fluidsynth.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace zet::audio {

#define ZET_SDL_FUNCTIONS(X)                                                                              \
    X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_SetHintWithPriority) X(SDL_ResetHint)                 \
    X(SDL_GetCurrentAudioDriver) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_CloseAudioDevice)     \
    X(SDL_NewAudioStream) X(SDL_FreeAudioStream) X(SDL_AudioStreamPut) X(SDL_AudioStreamGet)              \
    X(SDL_AudioStreamFlush) X(SDL_AudioStreamClear) X(SDL_AudioStreamAvailable)

// Bound when the library has them; null otherwise (SDL before 2.24 has no default-device query).
#define ZET_SDL_OPTIONAL_FUNCTIONS(X) X(SDL_GetDefaultAudioInfo)

#define ZET_FLUID_FUNCTIONS(X)                                                                            \
    X(fluid_set_log_function) X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum)     \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth)            \
    X(fluid_synth_sfload) X(fluid_synth_all_sounds_off) X(fluid_synth_write_float) X(new_fluid_player)    \
    X(delete_fluid_player) X(fluid_player_set_loop) X(fluid_player_add_mem) X(fluid_player_seek)          \
    X(fluid_player_play) X(fluid_player_stop) X(fluid_player_get_status) X(fluid_synth_pin_preset)        \
    X(fluid_synth_unpin_preset) X(fluid_synth_get_active_voice_count) X(fluid_synth_system_reset)

// FFmpeg (AAC/M4A and ALAC): libavformat, libavcodec and libavutil of one release.
#define ZET_FFMPEG_FUNCTIONS(X)                                                                           \
    X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream)  \
    X(av_read_frame) X(av_seek_frame) X(avformat_close_input) X(avio_alloc_context) X(avio_context_free)  \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2)   \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) X(avcodec_free_context)      \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_malloc) X(av_free) X(av_strdup)          \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_log_set_level) X(av_rescale_q)             \
    X(av_get_bytes_per_sample) X(av_sample_fmt_is_planar) X(av_dict_get)

#define ZET_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
struct SdlApi {
    ZET_SDL_FUNCTIONS(ZET_LAZY_MEMBER)
    ZET_SDL_OPTIONAL_FUNCTIONS(ZET_LAZY_MEMBER)
};
struct FluidApi {
    ZET_FLUID_FUNCTIONS(ZET_LAZY_MEMBER)
};
struct FfmpegApi {
    ZET_FFMPEG_FUNCTIONS(ZET_LAZY_MEMBER)
};
#undef ZET_LAZY_MEMBER

// Null when the library cannot be loaded: then there is no output (SDL) or no MIDI
// (FluidSynth), and the callers fail as for any missing device or unreadable file.
const SdlApi* sdlApi();
const FluidApi* fluidApi();
// A process that may not load libraries (the plain decoder helper, in its sandbox): from
// now on ffmpegApi() gives null without trying, and ffmpegWanted() tells that it was asked.
void refuseFfmpegLoading();
bool ffmpegWanted();
const FfmpegApi* ffmpegApi();  // null: AAC/M4A and ALAC files cannot be opened

}  // namespace zet::audio
