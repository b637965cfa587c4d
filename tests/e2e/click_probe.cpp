// Listens on a sink's monitor for a click and asks the player, over MPRIS, where it is at
// that moment: how far "the position as heard" is from the sound really reaching the sink.
//   zet_click_probe SINK CLICK_SECONDS TIMEOUT_SECONDS
// Prints the error and exits 0 when the click was heard within 10 ms of where the player
// said it was, 1 otherwise, 2 when no click came.
//   zet_click_probe --first-sound SINK TIMEOUT_SECONDS
// Prints the monotonic clock (ns) when sound first reaches the sink (exit 2: none came).
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Stays zero until onProcess finds the first loud frame; after that it is never overwritten, so
// only the first click counts.
std::atomic<std::int64_t> clickNs{0};

// Reads the same clock that PipeWire uses for pw_time's now field, so player samples and the click
// stamp can be compared directly.
std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Capture {
    pw_stream* stream = nullptr;
};

// Scans the left channel of the interleaved stereo floats for the first sample above 0.05 and
// stamps it at t.now plus that frame's offset at 48 kHz. For example, frame 480 adds 10 ms.
void onProcess(void* data) {
    auto* c = static_cast<Capture*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (!b) return;
    pw_time t{};
    pw_stream_get_time_n(c->stream, &t, sizeof t);
    const spa_data& d = b->buffer->datas[0];
    const auto* x = static_cast<const float*>(d.data);
    // Each frame is two floats, so a chunk of 2048 bytes holds 256 frames.
    const std::uint32_t frames = d.chunk->size / (2 * sizeof(float));
    if (x && clickNs.load() == 0) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (std::fabs(x[2 * i]) > 0.05f) {
                clickNs.store(t.now + std::int64_t{i} * 1'000'000'000 / 48000);
                break;
            }
        }
    }
    // The buffer goes back to the stream even when nothing was scanned.
    pw_stream_queue_buffer(c->stream, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    // The flag is dropped from argv, so SINK is argv[1] in both modes and TIMEOUT_SECONDS moves to
    // argv[2].
    const bool firstSound = std::string(argv[1]) == "--first-sound";
    if (firstSound) {
        ++argv;
        --argc;
    }
    QCoreApplication app(argc, argv);
    const double clickAt = std::atof(argv[2]);
    pw_init(&argc, &argv);
    pw_thread_loop* loop = pw_thread_loop_new("probe", nullptr);
    // The loop is locked before it starts so that the stream is built and connected before any
    // callback can run.
    pw_thread_loop_lock(loop);
    pw_thread_loop_start(loop);
    Capture capture;
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = onProcess;
    // Captures the sink's monitor rather than a source, with 256-frame quanta of about 5.3 ms.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_TARGET_OBJECT,
                                             argv[1], PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    capture.stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "zet click probe", props, &events, &capture);
    unsigned char pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    // Offers only F32 stereo at 48 kHz, the layout and rate that onProcess assumes.
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // RT_PROCESS runs onProcess on the realtime thread, which is why clickNs is atomic.
    pw_stream_connect(capture.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                      params, 1);
    pw_thread_loop_unlock(loop);

    // The player's position over time, each sample stamped at the middle of its call.
    struct Sample {
        std::int64_t ns;
        double seconds;
    };
    std::vector<Sample> samples;
    int status = 2;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (firstSound) {
            if (const std::int64_t at = clickNs.load()) {
                std::printf("%lld\n", static_cast<long long>(at));
                status = 0;
                app.quit();
            }
            return;
        }
        QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.zet", "/org/mpris/MediaPlayer2",
                                                        "org.freedesktop.DBus.Properties", "Get");
        m << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("Position");
        // Each position is stamped at the midpoint of the blocking call, which halves the round
        // trip's uncertainty. Position comes in microseconds and is stored in seconds.
        const std::int64_t before = monotonicNs();
        QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
        const std::int64_t after = monotonicNs();
        if (reply.isValid()) samples.push_back({(before + after) / 2, reply.value().variant().toLongLong() / 1e6});
        const std::int64_t click = clickNs.load();
        // Waits for a sample at least 50 ms past the click, so that the click is bracketed by two
        // samples.
        if (click == 0 || samples.empty() || samples.back().ns < click + 50'000'000) return;
        for (std::size_t i = 1; i < samples.size(); ++i) {
            if (samples[i].ns < click) continue;
            const Sample& a = samples[i - 1];
            const Sample& b = samples[i];
            // Interpolates linearly between the samples around the click. For example, a at 100 ms
            // says 1.000 s, b at 104 ms says 1.004 s, and a click at 101 ms gives f = 0.25 and
            // heard = 1.001 s.
            const double f = double(click - a.ns) / double(b.ns - a.ns);
            const double heard = a.seconds + f * (b.seconds - a.seconds);
            const double errorMs = (heard - clickAt) * 1000.0;
            std::printf("the click reached the sink when the player said %.4f s: error %+.1f ms\n", heard, errorMs);
            status = std::fabs(errorMs) <= 10.0 ? 0 : 1;
            break;
        }
        // Quits once a late enough sample exists, whether or not a pair around the click was
        // found.
        app.quit();
    });
    poll.start();
    QTimer::singleShot(std::atoi(argv[firstSound ? 2 : 3]) * 1000, &app, [&] { app.quit(); });
    app.exec();
    // The stream is destroyed under the loop's lock because the loop thread may still be calling
    // onProcess.
    pw_thread_loop_lock(loop);
    pw_stream_destroy(capture.stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
    // Status 2 also covers the timeout firing before the poll finished.
    if (status == 2) std::fprintf(stderr, "no sound came\n");
    return status;
}
