// A local radio station for the stream tests: tests/support/stream_server.py in a process of
// its own, serving a generated MP3 (a 440 Hz sine) at good and bad addresses, over http or,
// with a test certificate authority made by openssl here, over https.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "SoundFixtures.h"
#include "TempDir.h"

namespace zet::testing {

class Station {
public:
    // `tls`: https with a certificate for 127.0.0.1 signed by ca(), made with openssl.
    explicit Station(bool tls = false) {
        sound_ = dir_.file("sine.mp3");
        if (!writeMp3(sound_, 44100, 2, 44100 * 6, tone(440.0, 44100, 0.5f))) return;
        if (tls && !makeCertificates()) return;
        const std::string portFile = dir_.file("port");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Sent at the sound's own pace (6 s of it), after a second's burst.
            if (tls)
                ::execlp("python3", "python3", ZET_STREAM_SERVER, portFile.c_str(), sound_.c_str(), "--seconds", "6",
                         "--tls", dir_.file("server.pem").c_str(), dir_.file("server.key").c_str(), nullptr);
            else
                ::execlp("python3", "python3", ZET_STREAM_SERVER, portFile.c_str(), sound_.c_str(), "--seconds", "6",
                         nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = readBytes(portFile);
        scheme_ = tls ? "https" : "http";
    }
    ~Station() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool up() const { return !port_.empty(); }
    std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + port_ + path; }
    std::string ca() const { return dir_.file("ca.pem"); }
    const std::string& soundFile() const { return sound_; }  // what the station plays, as a file
    std::string otherCa() const { return dir_.file("other.pem"); }

private:
    bool sh(const std::string& command) const {
        return std::system(("cd " + dir_.dir() + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool makeCertificates() const {
        const std::string authority = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 ";
        return sh(authority + "-subj /CN=zet-test-ca -keyout ca.key -out ca.pem") &&
               sh(authority + "-subj /CN=other-ca -keyout other.key -out other.pem") &&
               sh("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr") &&
               sh("printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && openssl x509 -req -in server.csr -CA ca.pem "
                  "-CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem");
    }

    TempDir dir_;
    std::string sound_, port_, scheme_;
    pid_t pid_ = -1;
};

}  // namespace zet::testing
