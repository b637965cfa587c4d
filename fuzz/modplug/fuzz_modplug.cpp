// libFuzzer target for the module stand-in: any bytes, written to a file, go through
// ModPlug_Load and one second of rendering, a seek to the middle and more rendering. The
// stand-in must not fault or hang, and a file it refuses must stay silent.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AudioSink.h"
#include "ModPlugOpenMpt.h"

namespace {

std::string tempPath() {
    static const std::string path = [] {
        const std::filesystem::path dir =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        return (dir / ("zet_fuzz_modplug_" + std::to_string(::getpid()) + ".mod")).string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tempPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    zet::audio::AudioOutput output(std::make_unique<zet::audio::CaptureSink>(48000));
    auto& sink = static_cast<zet::audio::CaptureSink&>(output.sink());
    zet::modplug::ModPlugOpenMpt plugin(output);
    const std::int32_t h = plugin.ModPlug_CreateEx("loop|false");
    const bool loaded = plugin.ModPlug_Load(h, path) == 1;
    plugin.ModPlug_Play(h);
    output.ensureStarted();
    for (int i = 0; i < 100; ++i) sink.pull(480);  // one second in 10 ms buffers
    const std::int32_t max = plugin.ModPlug_GetMaxPosition(h);
    const std::int32_t pos = plugin.ModPlug_GetCurrentPosition(h);
    if (max < 0 || pos < 0) std::abort();
    plugin.ModPlug_SetCurrentPosition(h, max / 2);
    plugin.ModPlug_Play(h);
    for (int i = 0; i < 10; ++i) sink.pull(480);
    if (!loaded) {
        if (plugin.ModPlug_IsPlaying(h) != 0) std::abort();
        for (float x : sink.captured())
            if (x != 0.0f) std::abort();  // a refused file made sound
    }
    plugin.ModPlug_Destroy(h);
    return 0;
}
