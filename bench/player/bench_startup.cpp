// Start-up: from starting the process until its window is mapped on a fresh Xvfb
// screen, for the player and for an empty Qt window built the same way (median of
// several runs each).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Looks only at the root's direct children and stops at the first one whose map state is viewable;
// a failed tree query counts as none found, and every reply is freed.
bool anyViewable(xcb_connection_t* c, xcb_window_t root) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return false;
    bool found = false;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        if (attr) {
            found = attr->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attr);
        }
    }
    free(tree);
    return found;
}

// Milliseconds from spawning `program` until a window is viewable; -1 on failure.
double timeToWindow(const std::string& program, xcb_connection_t* c, xcb_window_t root) {
    // The clock starts before posix_spawn, so process creation counts. The result is -1 if the
    // spawn fails or no window appears within 10 s; either way the child is killed and reaped.
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    double ms = -1;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < 10) {
        if (anyViewable(c, root)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        // Polling every 200 us keeps the error in the measured time small against a target of tens
        // of milliseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Let the server forget the window before the next run.
    for (int i = 0; i < 200 && anyViewable(c, root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ms;
}

// Takes a copy so the caller's order stays; with 7 runs it returns element 3 of the sorted values,
// and with an even count the upper middle. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int, char** argv) {
    const char* player = std::getenv("ZET_BIN");
    if (!player || access(player, X_OK) != 0) {
        std::fprintf(stderr, "bench_startup: set ZET_BIN to the player's binary\n");
        return 1;
    }
    std::string self = argv[0];
    // The empty window program is expected beside this binary; with no '/' in argv[0], npos + 1
    // wraps to 0 and the bare name is used, which posix_spawn resolves from the current directory.
    std::string empty = self.substr(0, self.find_last_of('/') + 1);
    empty += "empty_qt_window";

    std::string display = ":";
    // The display number is 600 plus the pid modulo 300, so pid 12345 gives ":645".
    display += std::to_string(600 + getpid() % 300);
    pid_t xvfb = 0;
    char* xargs[] = {const_cast<char*>("Xvfb"), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                     const_cast<char*>("0"), const_cast<char*>("800x600x24"), const_cast<char*>("-nolisten"),
                     const_cast<char*>("tcp"), nullptr};
    if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, xargs, environ) != 0) {
        std::fprintf(stderr, "bench_startup: Xvfb is missing\n");
        return 1;
    }
    xcb_connection_t* c = nullptr;
    // Retries for up to 100 × 50 ms while Xvfb starts; each failed connection must still be
    // disconnected before the next try.
    for (int i = 0; i < 100; ++i) {
        c = xcb_connect(display.c_str(), nullptr);
        if (!xcb_connection_has_error(c)) break;
        xcb_disconnect(c);
        c = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!c) return 1;
    // Takes the first screen's root, the parent under which anyViewable looks for the new window.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Set after connecting; the spawned programs inherit these through `environ`.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    std::vector<double> zet, base;
    // One unmeasured run of each loads the binaries and libraries into the file cache before the
    // timed rounds.
    timeToWindow(player, c, root);  // warm the file cache
    timeToWindow(empty, c, root);
    // Alternating the two programs lets any slow drift of the machine affect both series alike.
    for (int i = 0; i < 7; ++i) {
        zet.push_back(timeToWindow(player, c, root));
        base.push_back(timeToWindow(empty, c, root));
    }
    xcb_disconnect(c);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    // A -1 from any run means a spawn failure or timeout, and the bench exits with 1 without
    // printing.
    if (*std::min_element(zet.begin(), zet.end()) < 0 || *std::min_element(base.begin(), base.end()) < 0) return 1;
    std::printf("startup_to_window %.1f ms target <=45\n", median(zet));
    std::printf("startup_empty_qt_window %.1f ms target <=45\n", median(base));
    std::printf("startup_vs_empty_qt_window %.2f ratio target <=1.5\n", median(zet) / median(base));
    return 0;
}
