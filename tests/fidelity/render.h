// Test-only rendering of VGM files and OPL captures to sound, through two
// independent players (the OPL emulators and capture players of libadplug,
// the SN76489/YM2612 VGM player of libgme), and a comparison of two
// renderings that tolerates the timing steps of the capture formats.
//
// The libraries are optional: render.cpp compiles its players only when
// CMake found them (FIDELITY_HAVE_ADPLUG, FIDELITY_HAVE_GME); the tests ask
// have_adplug()/have_gme() and skip with the reason otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vgm_builder.h"

namespace fidelity {

using testvgm::ByteVec;

constexpr int kRate = 44100;  // VGM sample rate; every rendering uses it

bool have_adplug();
bool have_gme();
// The line a test skips with when a library is missing.
std::string missing_adplug();
std::string missing_gme();

struct Audio {
    std::vector<float> left, right;  // kRate samples per second

    size_t size() const { return left.size(); }
    std::vector<float> mono() const;
};

// Which instances of the OPL chips of a VGM file sound: both, or only the
// first or the second (the other's writes are dropped).
enum class Instances { All, First, Second };

// Walks a VGM file (plain or gzip) sample by sample and drives one OPL3
// emulator per chip instance written (YM3812, YM3526, Y8950 as OPL2 in
// compatibility mode; YMF262 with both register sets), for `seconds` of
// sound; after the end command the chips keep sounding out. The library's own
// VGM player drops waits below 40 samples, so it is not used here.
Audio render_vgm_opl(const ByteVec& file, double seconds, Instances which = Instances::All);

// How the capture player's OPL is wired: one OPL2, two OPL2s, one OPL3.
enum class OplWiring { Opl2, DualOpl2, Opl3 };

// Plays a DRO, IMF/WLF or RAW capture with the library's player for it. The
// player is ticked at its own refresh rate times `tick_scale` (IMF: the
// library counts in ticks of exactly 560 or 700 Hz where the timer it stands
// for runs at 1193182 / period Hz). Returns an empty rendering when no player
// takes the file.
Audio render_capture(const std::string& path, OplWiring wiring, double seconds, double tick_scale = 1.0);
// The refresh rate the library's player reports right after loading (0 when
// no player takes the file).
double capture_refresh(const std::string& path);

// Plays a VGM/VGZ file through libgme (SN76489, YM2612 and more; no YM2413,
// no DAC stream commands), from its start, without loop fades or silence
// detection.
Audio render_gme(const ByteVec& file, double seconds);

ByteVec unpacked(const ByteVec& file);      // gunzipped when it is gzip

// ---- Comparison -----------------------------------------------------------
//
// Each rendering becomes a loudness envelope per octave band (seven bands,
// 125 Hz to 8 kHz), measured in windows of 10 ms every 2 ms and taken in
// dB above a floor 50 dB below the louder rendering's peak. Two renderings
// match when these envelopes correlate at the best lag within a bound:
// a wrong pitch moves energy between bands, dropped notes or registers
// change the envelopes, a shift or drift of the timing moves them apart, and
// silence has no variance and correlates with nothing.

struct Envelope {
    std::vector<float> amp;  // RMS amplitude, frames x bands, band fastest
    size_t frames = 0;
    double rms = 0;         // of the whole rendering
    float peak = 0;         // largest band amplitude
};

constexpr int kBands = 7;
constexpr double kHopMs = 2.0;  // 88.2 samples, rounded to 88

Envelope envelope(const std::vector<float>& samples);

struct Match {
    double correlation = 0;  // at the best lag (-1..1; 0 when either is flat)
    double lag_ms = 0;       // of b against a
    double level_db = 0;     // RMS of b against a
};

// Best lag within +-max_lag_ms.
Match compare(const Envelope& a, const Envelope& b, double max_lag_ms);
Match compare(const std::vector<float>& a, const std::vector<float>& b, double max_lag_ms);

std::string describe(const Match& m);

}  // namespace fidelity
