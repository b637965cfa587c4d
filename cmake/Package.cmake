# The Debian package (scripts/package runs CPack). The libraries the player links come from
# dpkg-shlibdeps; those it loads only when the first track plays (SDL 2, FluidSynth, FFmpeg;
# libcurl at the first stream)
# and the General MIDI SoundFont no tool can see, so they are named here, as is Qt's Wayland
# plugin: without it a Wayland desktop shows the player through Xwayland, blurred at any
# scale above 100 %, and no GNOME install brings it otherwise.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zet)
set(CPACK_PACKAGE_VENDOR "Zet MP3")
set(CPACK_PACKAGE_CONTACT "Zet MP3 developers <zet@zet.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small skinned music player")
# One string: a CMake list would join its parts with ";" in the package's description.
set(CPACK_PACKAGE_DESCRIPTION "Plays MP3, MP2, MP1, WAV and MIDI files, tracker modules, FLAC, Ogg Vorbis,
Opus and AAC/ALAC in one small borderless window, steps through a playlist in
order or at random, and loads and saves M3U playlists. Media keys and the
desktop's sound menu control it through MPRIS.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FFmpeg's packages carry their libraries' major versions in their names (libavformat59...).
set(zet_ffmpeg_depends "")
foreach(lib libavformat libavcodec libavutil)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_${lib}_VERSION}")
  string(APPEND zet_ffmpeg_depends ", ${lib}${major}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libsdl2-2.0-0, libfluidsynth3, fluid-soundfont-gm | timgm6mb-soundfont${zet_ffmpeg_depends}, qt6-wayland, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
# The compilers' versions (.comment) are no use in the installed program.
install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zet\")")
include(CPack)
