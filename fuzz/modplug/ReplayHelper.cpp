// A module helper that says what a fuzzer tells it to (fuzz_helper_protocol): it sends the
// bytes of the file named by ZET_REPLAY_FILE over its socket, whatever the player asks, and
// ends. Started in place of zet-xmp, it is the hostile helper the player's side must survive.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main() {
    const char* path = std::getenv("ZET_REPLAY_FILE");
    if (path == nullptr) return 1;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t put = ::send(0, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
    }
    return 0;
}
