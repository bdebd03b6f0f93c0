#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <utility>

#include "vgm/bytes.h"
#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/loader.h"

#ifndef FIDELITY_HAVE_ADPLUG
#define FIDELITY_HAVE_ADPLUG 0
#endif
#ifndef FIDELITY_HAVE_GME
#define FIDELITY_HAVE_GME 0
#endif

#if FIDELITY_HAVE_ADPLUG
#include <adplug/adplug.h>
#include <adplug/nemuopl.h>
#endif
#if FIDELITY_HAVE_GME
#include <gme/gme.h>
#endif

namespace fidelity {

bool have_adplug() { return FIDELITY_HAVE_ADPLUG != 0; }
bool have_gme() { return FIDELITY_HAVE_GME != 0; }
std::string missing_adplug() {
    return "libadplug is not installed (Debian package libadplug-dev): no OPL rendering";
}
std::string missing_gme() { return "libgme is not installed (Debian package libgme-dev): no SN76489/YM2612 rendering"; }

std::vector<float> Audio::mono() const {
    std::vector<float> m(left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (left[i] + right[i]);
    return m;
}

ByteVec unpacked(const ByteVec& file) {
    if (file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B) return testvgm::gunzip(file);
    return file;
}

namespace {

[[maybe_unused]] size_t sample_count(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

}  // namespace

#if FIDELITY_HAVE_ADPLUG

namespace {

// One OPL3: the library's most exact emulator (CNemuopl), stereo. An OPL2
// is the OPL3 outside its own mode, where every channel sounds on both sides
// and only the OPL2 registers act. (The library's faster CWemuopl does not
// play the second register set as the chip does outside OPL3 mode: on a
// dual-OPL2 conversion it kept one chip on its own side, so a converter that
// forgets to switch the mode on would have passed.)
class Opl3 {
public:
    Opl3() { emu_.init(); }
    void write(int set, int reg, int val) {
        emu_.setchip(set);
        emu_.write(reg, val);
    }
    // Adds `n` frames of sound to the buffers.
    void mix(float* left, float* right, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, kChunk);
            emu_.update(buf_, static_cast<int>(k));
            for (size_t i = 0; i < k; ++i) {
                left[i] += buf_[2 * i];
                right[i] += buf_[2 * i + 1];
            }
            left += k;
            right += k;
            n -= k;
        }
    }

private:
    static constexpr size_t kChunk = 1024;
    CNemuopl emu_{kRate};
    short buf_[2 * kChunk];
};

// Renders every emulator into `out` up to frame `until`.
void advance(std::map<std::pair<int, int>, std::unique_ptr<Opl3>>& chips, Audio& out, size_t& at, size_t until) {
    until = std::min(until, out.size());
    if (until <= at) return;
    for (auto& [key, chip] : chips) chip->mix(out.left.data() + at, out.right.data() + at, until - at);
    at = until;
}

// The chip a command writes, as (chip type, instance), and the register set
// (port) of the write; false for every command that is not an OPL write.
bool opl_target(uint8_t op, bool dual_capable, int& chip, int& instance, int& set) {
    instance = 0;
    if (op >= 0xA0 && op <= 0xAF) {
        if (!dual_capable) return false;
        instance = 1;
        op = static_cast<uint8_t>(op - 0x50);
    }
    set = 0;
    switch (op) {
        case 0x5A: chip = vgm::chip::YM3812; return true;
        case 0x5B: chip = vgm::chip::YM3526; return true;
        case 0x5C: chip = vgm::chip::Y8950; return true;
        case 0x5E: chip = vgm::chip::YMF262; return true;
        case 0x5F: chip = vgm::chip::YMF262; set = 1; return true;
        default: return false;
    }
}

// A Copl for the capture players: the chip select of the player picks the
// second OPL2 or the OPL3's second register set.
class CaptureOpl : public Copl {
public:
    explicit CaptureOpl(OplWiring wiring) : wiring_(wiring) {
        currType = wiring == OplWiring::Opl3 ? TYPE_OPL3 : wiring == OplWiring::DualOpl2 ? TYPE_DUAL_OPL2 : TYPE_OPL2;
        init();
    }
    void write(int reg, int val) override {
        if (wiring_ == OplWiring::DualOpl2)
            chips_[currChip & 1]->write(0, reg & 0xFF, val);
        else if (wiring_ == OplWiring::Opl3)
            chips_[0]->write(currChip & 1, reg & 0xFF, val);
        else if (currChip == 0)
            chips_[0]->write(0, reg & 0xFF, val);
    }
    void init() override {
        chips_[0] = std::make_unique<Opl3>();
        chips_[1] = std::make_unique<Opl3>();
        currChip = 0;
    }
    void mix(float* left, float* right, size_t n) {
        chips_[0]->mix(left, right, n);
        if (wiring_ == OplWiring::DualOpl2) chips_[1]->mix(left, right, n);
    }

private:
    OplWiring wiring_;
    std::unique_ptr<Opl3> chips_[2];
};

}  // namespace

Audio render_vgm_opl(const ByteVec& file, double seconds, Instances which) {
    Audio out;
    out.left.assign(sample_count(seconds), 0.0f);
    out.right = out.left;
    auto img = vgm::image_from_bytes(unpacked(file), vgm::FixupProfile::Short);
    if (!img) return out;

    std::map<std::pair<int, int>, std::unique_ptr<Opl3>> chips;
    size_t at = 0;    // frames rendered
    size_t time = 0;  // stream time in samples
    vgm::CommandCursor cur(img->data(), img->data_start(), vgm::kShortReservedSilent);
    for (vgm::Command c; cur.next(c) && time < out.size();) {
        if (c.op == 0x66) break;
        if (const uint32_t w = vgm::wait_samples(img->data(), c.pos)) {
            time += w;
            continue;
        }
        int chip = 0, instance = 0, set = 0;
        const bool dual = c.op >= 0xA0 && c.op <= 0xAF &&
                          (vgm::chip_clock(img->header, vgm::chip_of_5x(static_cast<uint8_t>(c.op - 0x50))) &
                           vgm::kDualChipBit);
        if (!opl_target(c.op, dual, chip, instance, set)) continue;
        if ((which == Instances::First && instance != 0) || (which == Instances::Second && instance != 1)) continue;
        advance(chips, out, at, time);
        auto& emu = chips[{chip, instance}];
        if (!emu) {
            emu = std::make_unique<Opl3>();
            // A chip created late has been silent until now: it starts here.
        }
        emu->write(set, c.arg(1), c.arg(2));
    }
    // After the end (or the cut) the chips sound out to the length asked.
    advance(chips, out, at, out.size());
    return out;
}

namespace {

std::unique_ptr<CPlayer> load_capture(const std::string& path, Copl* opl) {
    return std::unique_ptr<CPlayer>(CAdPlug::factory(path, opl));
}

}  // namespace

double capture_refresh(const std::string& path) {
    CaptureOpl opl(OplWiring::Opl2);
    auto player = load_capture(path, &opl);
    return player ? player->getrefresh() : 0.0;
}

Audio render_capture(const std::string& path, OplWiring wiring, double seconds, double tick_scale) {
    Audio out;
    CaptureOpl opl(wiring);
    auto player = load_capture(path, &opl);
    if (!player) return out;
    out.left.assign(sample_count(seconds), 0.0f);
    out.right = out.left;

    // Ticks fall at exact fractional times; each is rendered from the sample
    // nearest to it, so no error accumulates over a long piece.
    double next = 0.0;  // time of the next tick, in samples
    size_t at = 0;
    bool playing = true;
    while (at < out.size()) {
        if (playing) {
            playing = player->update();
            const double hz = player->getrefresh() * tick_scale;
            if (hz > 0)
                next += kRate / hz;
            else
                playing = false;  // a player without a rate plays no further
        }
        const size_t until = playing ? std::min(out.size(), static_cast<size_t>(std::llround(next))) : out.size();
        if (until > at) {
            opl.mix(out.left.data() + at, out.right.data() + at, until - at);
            at = until;
        }
    }
    return out;
}

#else

Audio render_vgm_opl(const ByteVec&, double, Instances) { return {}; }
Audio render_capture(const std::string&, OplWiring, double, double) { return {}; }
double capture_refresh(const std::string&) { return 0; }

#endif

#if FIDELITY_HAVE_GME

Audio render_gme(const ByteVec& file, double seconds) {
    Audio out;
    Music_Emu* emu = nullptr;
    if (gme_open_data(file.data(), static_cast<long>(file.size()), &emu, kRate) != nullptr) return out;
    gme_ignore_silence(emu, 1);
    if (gme_start_track(emu, 0) != nullptr) {
        gme_delete(emu);
        return out;
    }
    const size_t n = sample_count(seconds);
    out.left.resize(n);
    out.right.resize(n);
    std::vector<short> buf(2 * 1024);
    for (size_t at = 0; at < n;) {
        const size_t k = std::min<size_t>(1024, n - at);
        if (gme_play(emu, static_cast<int>(2 * k), buf.data()) != nullptr) break;
        for (size_t i = 0; i < k; ++i) {
            out.left[at + i] = buf[2 * i];
            out.right[at + i] = buf[2 * i + 1];
        }
        at += k;
    }
    gme_delete(emu);
    return out;
}

#else

Audio render_gme(const ByteVec&, double) { return {}; }

#endif

// ---- Comparison -----------------------------------------------------------

namespace {

// A band-pass biquad (constant peak gain), one octave wide.
struct BandPass {
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    explicit BandPass(double centre) {
        const double w = 2 * std::numbers::pi * centre / kRate;
        const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2 * 1.0 * w / std::sin(w));
        const double a0 = 1 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
    double step(double x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

constexpr size_t kHop = 88;         // samples between frames (2 ms)
constexpr size_t kWindowHops = 5;   // 10 ms windows

}  // namespace

Envelope envelope(const std::vector<float>& samples) {
    Envelope e;
    const size_t hops = samples.size() / kHop;
    std::vector<double> energy(hops * kBands, 0.0);
    double total = 0;
    for (int b = 0; b < kBands; ++b) {
        BandPass f(125.0 * (1 << b));
        for (size_t h = 0; h < hops; ++h) {
            double s = 0;
            for (size_t i = h * kHop; i < (h + 1) * kHop; ++i) {
                const double y = f.step(samples[i]);
                s += y * y;
            }
            energy[h * kBands + b] = s;
        }
    }
    for (float x : samples) total += static_cast<double>(x) * x;
    e.rms = samples.empty() ? 0 : std::sqrt(total / samples.size());
    if (hops < kWindowHops) return e;
    e.frames = hops - kWindowHops + 1;
    e.amp.resize(e.frames * kBands);
    for (size_t fr = 0; fr < e.frames; ++fr)
        for (int b = 0; b < kBands; ++b) {
            double s = 0;
            for (size_t k = 0; k < kWindowHops; ++k) s += energy[(fr + k) * kBands + b];
            const float a = static_cast<float>(std::sqrt(s / (kWindowHops * kHop)));
            e.amp[fr * kBands + b] = a;
            e.peak = std::max(e.peak, a);
        }
    return e;
}

Match compare(const Envelope& a, const Envelope& b, double max_lag_ms) {
    Match best;
    best.level_db = 20 * std::log10((b.rms + 1e-9) / (a.rms + 1e-9));
    const float peak = std::max(a.peak, b.peak);
    if (peak <= 0 || a.frames == 0 || b.frames == 0) return best;
    const double floor = peak * std::pow(10.0, -50.0 / 20);
    auto db = [&](const Envelope& e) {
        std::vector<double> v(e.amp.size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = 20 * std::log10(std::max<double>(e.amp[i], floor) / floor);
        return v;
    };
    const std::vector<double> da = db(a), dbb = db(b);
    const long max_lag = std::lround(max_lag_ms / kHopMs);
    best.correlation = -2;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        // Frame i of a against frame i + lag of b.
        const long first = std::max(0L, -lag);
        const long last = std::min(static_cast<long>(a.frames), static_cast<long>(b.frames) - lag);
        if (last - first < 10) continue;
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        const double n = static_cast<double>(last - first) * kBands;
        for (long i = first; i < last; ++i)
            for (int k = 0; k < kBands; ++k) {
                const double x = da[i * kBands + k], y = dbb[(i + lag) * kBands + k];
                sa += x;
                sb += y;
                saa += x * x;
                sbb += y * y;
                sab += x * y;
            }
        const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
        const double r = (va > 1e-9 && vb > 1e-9) ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
        if (r > best.correlation) {
            best.correlation = r;
            best.lag_ms = lag * kHopMs;
        }
    }
    if (best.correlation < -1) best.correlation = 0;
    return best;
}

Match compare(const std::vector<float>& a, const std::vector<float>& b, double max_lag_ms) {
    return compare(envelope(a), envelope(b), max_lag_ms);
}

std::string describe(const Match& m) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "correlation %.4f at lag %+.0f ms, level %+.2f dB", m.correlation, m.lag_ms,
                  m.level_db);
    return buf;
}

}  // namespace fidelity
