// The master volume as the wheel sets it: whole percent in 5 % steps, and the wheel's
// turns counted into steps (a mouse notch is 120 units; touchpads send smaller ones).
#pragma once

class Volume {
public:
    static constexpr int kStep = 5;        // percent a notch
    static constexpr int kNotch = 120;     // wheel units a notch

    int percent() const { return percent_; }
    // Clamped to 0..100 and to the step grid.
    void set(int percent);
    // Adds wheel units (positive: up, louder); true when the volume changed.
    bool turn(int units);
    // 0..1 for the output.
    float gain() const { return static_cast<float>(percent_) / 100.0f; }

private:
    int percent_ = 100;
    int pending_ = 0;  // wheel units not yet a whole notch
};
