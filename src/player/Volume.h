// The master volume as the wheel sets it: whole percent in 5 % steps, and the wheel's
// turns counted into steps (a mouse notch is 120 units; touchpads send smaller ones).
// The percent is on the cubic scale the desktop's volume sliders use: the gain is the cube
// of the fraction, so that every step sounds about as loud a change as the next (0 % is
// silent, 100 % unity, 50 % is -18 dB).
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
    // 0..1 for the output, linear amplitude.
    float gain() const;
    // The volume a gain stands for (the desktop's mixer moved it), to the whole percent,
    // off the step grid if need be.
    void setGain(float gain);

private:
    int percent_ = 100;
    int pending_ = 0;  // wheel units not yet a whole notch
};
