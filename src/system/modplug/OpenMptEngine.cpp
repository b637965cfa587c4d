#include "OpenMptEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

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

// Some pattern that the order list plays holds a note (libopenmpt's notes are 1..120; 0 is
// none, and the values from 251 up are note off, cut and fade). Real songs have one in their
// first pattern, so the look is short; a song with none would only be silence.
bool playsANote(openmpt::module& m) {
    const std::int32_t patterns = m.get_num_patterns(), channels = m.get_num_channels();
    std::vector<bool> seen(static_cast<std::size_t>(std::max(patterns, 0)), false);
    for (std::int32_t o = 0; o < m.get_num_orders(); ++o) {
        const std::int32_t p = m.get_order_pattern(o);
        if (p < 0 || p >= patterns || seen[static_cast<std::size_t>(p)]) continue;
        seen[static_cast<std::size_t>(p)] = true;
        for (std::int32_t row = 0; row < m.get_pattern_num_rows(p); ++row)
            for (std::int32_t ch = 0; ch < channels; ++ch) {
                const int note = m.get_pattern_row_channel_command(p, row, ch, openmpt::module::command_note);
                if (note >= 1 && note <= 250) return true;
            }
    }
    return false;
}

// Selecting a subsong costs libopenmpt a walk through the order list: for a damaged file of
// thousands of orders that it reads as over a thousand subsongs, measuring them all took
// most of a minute. No song has more than a few dozen; a module claiming more than this
// plays its first subsong alone.
constexpr int kMaxSubsongs = 64;

// A module of several subsongs plays them one after the other as one song. libopenmpt's
// own way to that (select_subsong(-1)) cannot seek past the first subsong, and after a
// seek a subsong whose end leads into another's orders plays on into it; so the engine
// selects the subsongs itself and ends each at the length libopenmpt gives it.
class OpenMptEngine final : public ModuleEngine {
public:
    OpenMptEngine(std::unique_ptr<openmpt::module> module, bool loop) : module_(std::move(module)), loop_(loop) {
        const int count = module_->get_num_subsongs();
        if (count > kMaxSubsongs) module_->select_subsong(0);
        double start = 0.0;
        for (int i = 0; count > 1 && count <= kMaxSubsongs && i < count; ++i) {
            module_->select_subsong(i);
            const double s = module_->get_duration_seconds();
            subsongs_.push_back({start, std::isfinite(s) && s > 0.0 ? s : 0.0});
            start += subsongs_.back().seconds;
        }
        if (subsongs_.empty()) {
            module_->set_repeat_count(loop ? -1 : 0);
            const double s = module_->get_duration_seconds();
            duration_ = std::isfinite(s) && s > 0.0 ? s : 0.0;
        } else {
            module_->set_repeat_count(0);
            module_->select_subsong(0);
            duration_ = start;
        }
    }

    std::size_t read(int rate, float* out, std::size_t frames) override {
        try {
            if (subsongs_.empty()) return module_->read_interleaved_stereo(rate, frames, out);
            std::size_t n = 0;
            for (std::size_t turns = 0; n < frames && turns <= 2 * subsongs_.size(); ) {
                const double left = subsongs_[current_].seconds - inSubsong_;
                const auto leftFrames = static_cast<std::size_t>(std::max(0.0, std::floor(left * rate + 0.5)));
                const std::size_t want = std::min(frames - n, leftFrames);
                const std::size_t got = want > 0 ? module_->read_interleaved_stereo(rate, want, out + 2 * n) : 0;
                n += got;
                inSubsong_ += static_cast<double>(got) / rate;
                if (got == want && want > 0) continue;
                // This subsong is over: on to the next one.
                ++turns;
                if (current_ + 1 < subsongs_.size()) {
                    select(current_ + 1);
                } else if (loop_) {
                    select(0);
                } else {
                    break;
                }
            }
            return n;
        } catch (...) {
            return 0;
        }
    }

    double seekSeconds(double seconds) override {
        try {
            const double target = seconds < 0.0 || !std::isfinite(seconds) ? 0.0 : seconds;
            if (subsongs_.empty()) {
                const double landed = module_->set_position_seconds(target);
                return std::isfinite(landed) ? landed : 0.0;
            }
            std::size_t i = 0;
            while (i + 1 < subsongs_.size() && subsongs_[i + 1].start <= target) ++i;
            select(i);
            const double landed = module_->set_position_seconds(target - subsongs_[i].start);
            inSubsong_ = std::isfinite(landed) ? std::max(landed, 0.0) : 0.0;
            return subsongs_[i].start + inSubsong_;
        } catch (...) {
            return 0.0;
        }
    }

    double durationSeconds() const override { return duration_; }

    std::string title() const override {
        try {
            return module_->get_metadata("title");
        } catch (...) {
            return {};
        }
    }

private:
    struct Subsong {
        double start;
        double seconds;
    };

    void select(std::size_t i) {
        module_->select_subsong(static_cast<std::int32_t>(i));
        current_ = i;
        inSubsong_ = 0.0;
    }

    std::unique_ptr<openmpt::module> module_;
    const bool loop_;
    std::vector<Subsong> subsongs_;  // empty for a module of one song
    std::size_t current_ = 0;
    double inSubsong_ = 0.0;         // seconds played of the current subsong
    double duration_ = 0.0;
};

}  // namespace

std::unique_ptr<ModuleEngine> loadOpenMpt(const void* data, std::size_t size, bool loop, std::string* reason) {
    try {
        const std::map<std::string, std::string> ctls{
            {"play.at_end", "stop"},     // the end is the end: no fade-out tail
            {"seek.sync_samples", "1"},  // a seek lands with the notes that sound there
        };
        auto module = std::make_unique<openmpt::module>(data, size, nullLog(), ctls);
        if (!playsANote(*module)) {
            if (reason) *reason = kNoNotesReason;
            return nullptr;
        }
        return std::make_unique<OpenMptEngine>(std::move(module), loop);
    } catch (...) {  // openmpt::exception, std::bad_alloc: not a module libopenmpt plays
        return nullptr;
    }
}

}  // namespace zet::modplug
