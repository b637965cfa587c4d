#include "OpenMptEngine.h"

#include <cmath>
#include <map>
#include <ostream>
#include <streambuf>

#include <libopenmpt/libopenmpt.hpp>

namespace zet::modplug {
namespace {

// libopenmpt reports loader warnings on a stream; the player prints nothing.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& nullLog() {
    static NullBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}

class OpenMptEngine final : public ModuleEngine {
public:
    explicit OpenMptEngine(std::unique_ptr<openmpt::module> module) : module_(std::move(module)) {}

    std::size_t read(int rate, float* out, std::size_t frames) override {
        try {
            return module_->read_interleaved_stereo(rate, frames, out);
        } catch (...) {
            return 0;
        }
    }

    double seekSeconds(double seconds) override {
        try {
            const double landed = module_->set_position_seconds(seconds < 0.0 ? 0.0 : seconds);
            return std::isfinite(landed) ? landed : 0.0;
        } catch (...) {
            return 0.0;
        }
    }

    double durationSeconds() const override {
        const double s = module_->get_duration_seconds();
        return std::isfinite(s) && s > 0.0 ? s : 0.0;
    }

    std::string title() const override {
        try {
            return module_->get_metadata("title");
        } catch (...) {
            return {};
        }
    }

private:
    std::unique_ptr<openmpt::module> module_;
};

}  // namespace

std::unique_ptr<ModuleEngine> loadOpenMpt(const void* data, std::size_t size, bool loop) {
    try {
        const std::map<std::string, std::string> ctls{
            {"play.at_end", "stop"},     // the end is the end: no fade-out tail
            {"seek.sync_samples", "1"},  // a seek lands with the notes that sound there
        };
        auto module = std::make_unique<openmpt::module>(data, size, nullLog(), ctls);
        module->select_subsong(-1);  // every subsong, one after the other, as one song
        module->set_repeat_count(loop ? -1 : 0);
        return std::make_unique<OpenMptEngine>(std::move(module));
    } catch (...) {  // openmpt::exception, std::bad_alloc: not a module libopenmpt plays
        return nullptr;
    }
}

}  // namespace zet::modplug
