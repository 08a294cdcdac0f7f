#pragma once
// What the first model's main signals and parameters are, by entry number: the descriptions its
// creator data files carry on each record's third line (the block line, read only for block
// connection points), so that a host can show them beside the entry's name.
#include "vx_creatorfiles/Descriptions.h"

namespace creatorfiles {

inline constexpr Description kSignalDescriptions[] = {
    {83, "source settings from the asynchronous process: amplitudes a, b, c (V), angles a, b, c (degrees)"},
    {136, "circuit 1 phase voltages a, b, c measured as phasors: magnitudes (V peak)"},
    {138, "circuit 1 phasor angles a, b, c (degrees)"},
    {143, "circuit 1 phase voltage a (V)"},
    {145, "circuit 1 phase voltage b (V)"},
    {148, "circuit 1 phase voltage c (V)"},
    {149, "second circuit phase currents a, b, c (A)"},
    {154, "second circuit phase voltage a (V)"},
    {156, "second circuit phase voltage b (V)"},
    {159, "second circuit phase voltage c (V)"},
    {160, "send block constant 1 (parameter 147)"},
    {161, "send block constant 2 (parameter 148)"},
    {162, "send block constant 3 (parameter 149)"},
    {163, "send block constant 4 (parameter 150)"},
    {164, "send block constant 5 (parameter 151)"},
};

inline constexpr Description kParameterDescriptions[] = {
    {0, "rated current (A): current references limited to 1.2 times it"},
    {2, "DC-link voltage of both circuits (V)"},
    {3, "nominal voltage (V)"},
    {5, "PWM carrier frequency of both circuits (Hz)"},
    {6, "current controllers' integral gain"},
    {7, "current controllers' proportional gain"},
    {8, "fundamental frequency of the discrete analysers (Hz)"},
    {127, "phasor measurement input gain, phase a"},
    {128, "phasor measurement input gain, phase b"},
    {129, "phasor measurement input gain, phase c"},
    {147, "send block constant 1, acquired as signal 22 of group 1"},
    {148, "send block constant 2, acquired as signal 23 of group 1"},
    {149, "send block constant 3, acquired as signal 24 of group 1"},
    {150, "send block constant 4, acquired as signal 25 of group 1"},
    {151, "send block constant 5, acquired as signal 26 of group 1"},
};

}  // namespace creatorfiles
