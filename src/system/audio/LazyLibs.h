// SDL and FluidSynth are loaded when they are first needed (the output at the first
// track, the synthesiser at the first MIDI file), not when the program starts: together
// they bring in over a hundred shared libraries, which would slow every start-up.
//
// Each table holds the functions the player uses, under their own names. The tables are
// filled once, thread-safely, on first use and never change afterwards.
#pragma once

#include <SDL.h>
#include <fluidsynth.h>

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

#define ZET_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
struct SdlApi {
    ZET_SDL_FUNCTIONS(ZET_LAZY_MEMBER)
    ZET_SDL_OPTIONAL_FUNCTIONS(ZET_LAZY_MEMBER)
};
struct FluidApi {
    ZET_FLUID_FUNCTIONS(ZET_LAZY_MEMBER)
};
#undef ZET_LAZY_MEMBER

// Null when the library cannot be loaded: then there is no output (SDL) or no MIDI
// (FluidSynth), and the callers fail as for any missing device or unreadable file.
const SdlApi* sdlApi();
const FluidApi* fluidApi();

}  // namespace zet::audio
