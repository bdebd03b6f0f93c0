// The suite's outputs of real files, played by independent players, sound
// like what they were made from: captures like the capture player's own
// rendering, rewritten VGM files like their inputs.
//
// Every rendering covers the first kSeconds of a piece: long enough for many
// notes and for a drift of 0.1 % to show (20 ms), short enough to keep the
// run within a minute or two (the accurate OPL3 emulator is the slow part).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render.h"
#include "tool_runner.h"
#include "vgm/bytes.h"
#include "vgm/cursor.h"
#include "vgm/header.h"
#include "vgm/loader.h"

using fidelity::Audio;
using fidelity::ByteVec;
using fidelity::Instances;
using fidelity::OplWiring;

namespace {

constexpr double kSeconds = 20.0;

// Thresholds on the envelope correlation (see render.h). Renderings of the
// same register writes at the same times through the same emulator correlate
// at 1 (bar rounding); a capture and its conversion, whose writes fall on
// the capture's ticks rounded to samples, at 0.9999 and up. The wrong
// pairings of ComparisonRejectsWrongPairings stay well below: another piece
// 0.03, the other chip 0.70, a shift of 40 ms beyond a frame's lag 0.79, a
// shift of 10 ms beyond a 4 ms lag 0.956, the IMF rate off by 0.13 % 0.926.
constexpr double kSameTiming = 0.99;   // only sample rounding differs
constexpr double kMovedTiming = 0.93;  // writes moved within a frame (corpus: 0.954 and up)
// Level: the same emulator on both sides, so the loudness agrees within a
// fraction of a dB unless notes are lost or doubled.
constexpr double kLevelDb = 1.0;
// Moving writes onto frames merges quick volume steps (an SN76489 envelope
// written several times a frame), which changes the loudness a little
// (corpus: up to 0.94 dB).
constexpr double kMovedLevelDb = 1.5;
// An OPL3 in its own mode is not quite an OPL2 (its waveform register takes
// three bits, its output path differs), so the same writes played by both
// correlate a little less (corpus: 0.988 and up).
constexpr double kOpl3Mode = 0.97;

std::string corpus(const std::string& rel) {
    const std::string root = testvgm::corpus_dir();
    return root.empty() ? "" : root + "/" + rel;
}

std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The renderings are compared in the plain build only: the players are
// system libraries that a sanitizer does not see into, and the programs
// whose outputs are rendered run under the sanitizers in the corpus sweep.
#if FIDELITY_SANITIZER_BUILD
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

#define REQUIRE_CORPUS()                                                                                   \
    do {                                                                                                   \
        if (kSanitizerBuild) GTEST_SKIP() << "renderings are compared in the plain build";                 \
        if (testvgm::corpus_dir().empty()) GTEST_SKIP() << "corpus not found";                             \
    } while (0)
#define REQUIRE_ADPLUG()                                                                                   \
    do {                                                                                                   \
        if (!fidelity::have_adplug()) GTEST_SKIP() << fidelity::missing_adplug();                          \
    } while (0)
#define REQUIRE_GME()                                                                                      \
    do {                                                                                                   \
        if (!fidelity::have_gme()) GTEST_SKIP() << fidelity::missing_gme();                                \
    } while (0)

// Copies a corpus file into `dir`, runs `program` with `args` and the file
// name, and returns the file named `output` (empty when it was not written).
ByteVec run_on_copy(const testvgm::TempDir& dir, const std::string& program, std::vector<std::string> args,
                    const std::string& path, const std::string& output) {
    const std::string name = base_of(path);
    if (!dir.exists(name)) dir.write(name, testvgm::read_path(path));
    args.push_back(name);
    const auto r = testvgm::run_tool(program, args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << program << " " << name << "\n" << r.out;
    return dir.read(output);
}

void expect_match(const std::vector<float>& a, const std::vector<float>& b, double max_lag_ms, double min_corr,
                  const std::string& what, double max_level_db = kLevelDb) {
    const fidelity::Match m = fidelity::compare(a, b, max_lag_ms);
    EXPECT_GE(m.correlation, min_corr) << what << ": " << fidelity::describe(m);
    EXPECT_LE(std::fabs(m.level_db), max_level_db) << what << ": " << fidelity::describe(m);
    std::printf("  %-40s %s\n", what.c_str(), fidelity::describe(m).c_str());
}

struct CaptureCase {
    const char* file;     // under the corpus
    const char* program;  // the converter
    OplWiring wiring;     // what the capture drives, so what the VGM must name
    double tick_scale;    // the player's ticks against the real timer
    double lead_ms;       // how much earlier the conversion starts (see below)
    bool add_footer;      // the player needs bytes after the data (see below)
    double min_corr = kSameTiming;
};

// The player's reading of the first bytes of two old captures, where it
// takes register writes for delays, costs it those writes: among them
// 0x01 = 0x20, which enables the waveform select, so it plays sine waves
// where the capture asks for others. The timbre differs a little.
constexpr double kPlayerMissesFirstWrites = 0.97;

// The IMF player ticks at exactly 560 or 700 Hz; the timer of the games runs
// at 1193182 Hz divided by a period (0x0850 and 0x06A6), which the converter
// uses: 560.71 and 701.05 Hz. Over 20 s the difference is 25 ms, so the
// capture is rendered at the timer rate.
constexpr double kPit = 13125000.0 / 11.0;
constexpr double kImf560 = kPit / 0x0850 / 560;
constexpr double kImf700 = kPit / 0x06A6 / 700;

const CaptureCase kCaptures[] = {
    // doofus.dro begins 01 20 04 06: the converter takes the bytes below
    // position 32 as register writes, the player as a delay of 1057 ms, so
    // the player's rendering runs 1057 ms behind.
    {"dro/doofus.dro", "sprandle", OplWiring::Opl2, 1, 1057, false, kPlayerMissesFirstWrites},
    // samurai.dro (data from 21) begins 01 20 08 00 bd c0 52 3f 55 3f: writes
    // to 0x01, 0x08, 0xBD and the levels of the operators. The player reads
    // delays of 2081 and 190 ms there, then register and value swapped, and
    // once out of step it reads more delays where the capture has none
    // until it falls back into step: from then on it runs 4258 ms behind
    // (measured; the same in each 5 s piece of the first 40 s).
    {"dro/samurai.dro", "sprandle", OplWiring::Opl3, 1, 4258, false, kPlayerMissesFirstWrites},
    {"dro/dro_v2.dro", "sprandle", OplWiring::Opl2, 1, 0, false},
    {"dro/take0.dro", "sprandle", OplWiring::Opl2, 1, 0, false},
    {"dro/take1.dro", "sprandle", OplWiring::Opl2, 1, 0, false},
    {"imf/WONDERIN.WLF", "yorvath", OplWiring::Opl2, kImf700, 0, false},
    {"imf/Klad.imf", "yorvath", OplWiring::Opl2, kImf560, 0, false},
    // A type 1 file that ends right after its data: the library's player
    // refuses it, and plays it with an empty 4-byte footer appended (the
    // footer lies outside the counted data, so the music is the same).
    {"imf/CC74-Bass-solo.imf", "yorvath", OplWiring::Opl2, kImf560, 0, true},
    {"imf/testtag.wlf", "yorvath", OplWiring::Opl2, kImf700, 0, false},
    {"raw/crusader.raw", "wrengle", OplWiring::Opl2, 1, 0, false},
    {"raw/inc.raw", "wrengle", OplWiring::Opl2, 1, 0, false},
};

// The chips the VGM header names must be the capture's.
void expect_chips(const ByteVec& vgm, OplWiring wiring, const std::string& what) {
    const uint32_t opl2 = vgm::load_le32(vgm, vgm::hdr::kYm3812Clock);
    const uint32_t opl3 = vgm::load_le32(vgm, vgm::hdr::kYmf262Clock);
    switch (wiring) {
        case OplWiring::Opl2:
            EXPECT_TRUE(opl2 != 0 && !(opl2 & vgm::kDualChipBit) && opl3 == 0) << what;
            break;
        case OplWiring::DualOpl2:
            EXPECT_TRUE((opl2 & vgm::kDualChipBit) && opl3 == 0) << what;
            break;
        case OplWiring::Opl3:
            EXPECT_TRUE(opl3 != 0 && opl2 == 0) << what;
            break;
    }
}

std::vector<float> drop_front(std::vector<float> v, double ms) {
    const size_t n = std::min(v.size(), static_cast<size_t>(std::llround(ms * fidelity::kRate / 1000)));
    v.erase(v.begin(), v.begin() + static_cast<long>(n));
    return v;
}

}  // namespace

// Every DRO, IMF/WLF and RAW capture, converted, sounds like the capture
// played by the library's own player for its format. Tolerance: the players
// tick at whole milliseconds (DRO), at the timer rate (IMF) or at 1193180 /
// divisor Hz (RAW); the conversion rounds each tick to a sample, so the
// renderings differ by under one sample per event and must correlate above
// kSameTiming at a lag of at most 4 ms (two envelope steps), with equal level.
TEST(Fidelity, CapturesSoundLikeTheirPlayers) {
    REQUIRE_CORPUS();
    REQUIRE_ADPLUG();
    // Every capture of the corpus has its case (a file added later too).
    for (const char* sub : {"dro", "imf", "raw"}) {
        DIR* d = opendir(corpus(sub).c_str());
        ASSERT_NE(d, nullptr) << sub;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string rel = std::string(sub) + "/" + e->d_name;
            EXPECT_TRUE(std::any_of(std::begin(kCaptures), std::end(kCaptures),
                                    [&](const CaptureCase& c) { return rel == c.file; }))
                << rel << " has no case";
        }
        closedir(d);
    }
    for (const CaptureCase& c : kCaptures) {
        const std::string path = corpus(c.file);
        SCOPED_TRACE(c.file);
        testvgm::TempDir dir;
        const std::string stem = vgm::base_name_of(base_of(path));
        const ByteVec vgm = run_on_copy(dir, c.program, {}, path, stem + ".vgm");
        ASSERT_FALSE(vgm.empty()) << c.program << " wrote no " << stem << ".vgm";
        expect_chips(vgm, c.wiring, c.file);

        const double extra = c.lead_ms / 1000;
        std::string play_path = path;
        if (c.add_footer) {
            ByteVec padded = testvgm::read_path(path);
            padded.insert(padded.end(), 4, 0);
            play_path = dir.write("footer_" + base_of(path), padded);
        }
        const Audio played = fidelity::render_capture(play_path, c.wiring, kSeconds + extra, c.tick_scale);
        ASSERT_GT(played.size(), 0u) << "no player of the library takes " << c.file;
        const Audio converted = fidelity::render_vgm_opl(vgm, kSeconds);
        expect_match(drop_front(played.mono(), c.lead_ms), converted.mono(), 4, c.min_corr, c.file);
    }
}

namespace {

// Which player renders a VGM file: the OPL walk for the OPL chips, libgme for
// SN76489/YM2612 files; none for YM2413 music (libgme has no emulator for it).
enum class Player { Opl, Gme, None };

Player player_for(const ByteVec& vgm) {
    const auto img = vgm::image_from_bytes(fidelity::unpacked(vgm), vgm::FixupProfile::Short);
    if (!img) return Player::None;
    // Fields at or behind the data start are stream bytes, not clocks.
    auto clock = [&](size_t off) { return off + 4 <= img->data_start() ? img->header.u32(off) : 0u; };
    for (size_t off : {vgm::hdr::kYm3812Clock, vgm::hdr::kYm3526Clock, vgm::hdr::kY8950Clock, vgm::hdr::kYmf262Clock})
        if (clock(off) != 0) return Player::Opl;
    if (clock(vgm::hdr::kYm2413Clock) != 0) return Player::None;
    return Player::Gme;
}

bool has_dac_writes(const ByteVec& vgm) {
    const auto img = vgm::image_from_bytes(fidelity::unpacked(vgm), vgm::FixupProfile::Short);
    if (!img) return false;
    vgm::CommandCursor cur(img->data(), img->data_start(), vgm::kShortReservedSilent);
    for (vgm::Command c; cur.next(c) && c.op != 0x66;)
        if (c.op >= 0x80 && c.op <= 0x8F) return true;
    return false;
}

std::vector<float> render(const ByteVec& vgm, Player p) {
    return p == Player::Opl ? fidelity::render_vgm_opl(vgm, kSeconds).mono()
                            : fidelity::render_gme(vgm, kSeconds).mono();
}

std::vector<std::string> corpus_files(const char* sub) {
    std::vector<std::string> files;
    const std::string dir = corpus(sub);
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

// glimber takes short waits out from between writes and kadrel moves every
// command onto a frame; both outputs still sound like their inputs.
// Tolerances: glimber moves writes by at most one sample, so kSameTiming at a
// lag within one envelope step; kadrel moves them by up to half a frame (8.3 ms
// at 60 Hz), so kMovedTiming within one frame of lag. Returns how many
// outputs were compared.
int compare_timing_rewrites(const char* sub) {
    int compared = 0;
    for (const std::string& path : corpus_files(sub)) {
        SCOPED_TRACE(path);
        const std::string name = base_of(path), stem = vgm::base_name_of(name);
        const ByteVec in = testvgm::read_path(path);
        const Player p = player_for(in);
        if (p == Player::None) {
            std::printf("  %-40s no player for YM2413 music\n", name.c_str());
            continue;
        }
        const std::vector<float> in_sound = render(in, p);
        testvgm::TempDir dir;
        const ByteVec g = run_on_copy(dir, "glimber", {}, path, stem + "_no1smpl.vgm");
        if (!g.empty()) {
            expect_match(in_sound, render(g, p), 2, kSameTiming, "glimber " + name);
            ++compared;
        }
        const ByteVec k = run_on_copy(dir, "kadrel", {}, path, stem + "_frame.vgm");
        if (k.empty()) continue;
        const uint32_t rate = vgm::load_le32(k, vgm::hdr::kRate);
        const double frame_ms = 1000.0 / (rate ? rate : 60);
        if (has_dac_writes(in)) {
            // Each DAC write keeps its own short wait while the waits
            // between them go onto frames: sample playback is cut into
            // frame-sized bursts by design, and no longer sounds alike.
            std::printf("  %-40s DAC sample playback, not compared\n", ("kadrel " + name).c_str());
            continue;
        }
        expect_match(in_sound, render(k, p), frame_ms, kMovedTiming, "kadrel " + name, kMovedLevelDb);
        ++compared;
    }
    return compared;
}

}  // namespace

// glimber's and kadrel's outputs sound like their inputs: the OPL files
// through the OPL3 emulator, the Sega files through libgme (one test each,
// so that they run side by side).
TEST(Fidelity, TimingRewritesOfOplFilesSoundLikeTheirInputs) {
    REQUIRE_CORPUS();
    REQUIRE_ADPLUG();
    EXPECT_GE(compare_timing_rewrites("vgm-opl"), 8);
}

TEST(Fidelity, TimingRewritesOfSegaFilesSoundLikeTheirInputs) {
    REQUIRE_CORPUS();
    REQUIRE_GME();
    EXPECT_GE(compare_timing_rewrites("vgm-sega"), 8);
}

// halvik splits the dual-OPL2 file: each output sounds like its chip played
// alone (the other chip's writes dropped from the input), at the same times.
TEST(Fidelity, HalvikOutputsSoundLikeTheirChipsAlone) {
    REQUIRE_CORPUS();
    REQUIRE_ADPLUG();
    const std::string path = corpus("vgm-opl/MainBGM5.vgm");
    const ByteVec in = testvgm::read_path(path);
    testvgm::TempDir dir;
    const ByteVec first = run_on_copy(dir, "halvik", {}, path, "MainBGM5_0.vgm");
    const ByteVec second = dir.read("MainBGM5_1.vgm");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const auto alone0 = fidelity::render_vgm_opl(in, kSeconds, Instances::First).mono();
    const auto alone1 = fidelity::render_vgm_opl(in, kSeconds, Instances::Second).mono();
    expect_match(alone0, fidelity::render_vgm_opl(first, kSeconds).mono(), 2, kSameTiming, "halvik _0 / chip 0");
    expect_match(alone1, fidelity::render_vgm_opl(second, kSeconds).mono(), 2, kSameTiming, "halvik _1 / chip 1");
}

// trelwin: -d23 puts both OPL2s of the dual file onto one OPL3 (it needs a
// panned dual OPL2, so the copy gets bit 31 of its YM3812 clock) and sounds
// like the mixed input, with the first chip on the left and the second on the
// right; -d22 keeps the first chip's writes and sounds like that chip alone.
TEST(Fidelity, TrelwinDualOpl2Conversions) {
    REQUIRE_CORPUS();
    REQUIRE_ADPLUG();
    const std::string path = corpus("vgm-opl/MainBGM5.vgm");
    ByteVec in = testvgm::read_path(path);
    testvgm::TempDir dir;
    const ByteVec d22 = run_on_copy(dir, "trelwin", {"-d22"}, path, "MainBGM5_opl2.vgm");
    ASSERT_FALSE(d22.empty());
    expect_match(fidelity::render_vgm_opl(in, kSeconds, Instances::First).mono(),
                 fidelity::render_vgm_opl(d22, kSeconds).mono(), 2, kSameTiming, "trelwin -d22 / chip 0");

    vgm::store_le32(in, vgm::hdr::kYm3812Clock, vgm::load_le32(in, vgm::hdr::kYm3812Clock) | vgm::kVariantBit);
    dir.write("panned.vgm", in);
    const auto r = testvgm::run_tool("trelwin", {"-d23", "panned.vgm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const ByteVec d23 = dir.read("panned_opl3.vgm");
    ASSERT_FALSE(d23.empty()) << r.out;
    const Audio opl3 = fidelity::render_vgm_opl(d23, kSeconds);
    // Both chips on one OPL3 sound like both OPL2s: the mix of the sides.
    std::vector<float> mix(opl3.size());
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = opl3.left[i] + opl3.right[i];
    expect_match(fidelity::render_vgm_opl(in, kSeconds).mono(), mix, 2, kOpl3Mode, "trelwin -d23 / both chips");
    expect_match(fidelity::render_vgm_opl(in, kSeconds, Instances::First).mono(), opl3.left, 2, kOpl3Mode,
                 "trelwin -d23 left / chip 0");
    expect_match(fidelity::render_vgm_opl(in, kSeconds, Instances::Second).mono(), opl3.right, 2, kOpl3Mode,
                 "trelwin -d23 right / chip 1");
}

// ulvane centres the panning of the stereo Sega files: libgme plays the
// outputs with equal left and right. A channel on both sides goes into both
// buffers alike, so the tolerance is a residue of 0.1 % of the level; the
// inputs differ between the sides by far more (checked, so that the files
// stay a test of something).
TEST(Fidelity, UlvaneOutputsAreMono) {
    REQUIRE_CORPUS();
    REQUIRE_GME();
    for (const char* rel : {"vgm-sega/sonic1.vgm", "vgm-sega/test.vgz", "vgm-sega/victory.vgm"}) {
        SCOPED_TRACE(rel);
        const std::string path = corpus(rel);
        const std::string stem = vgm::base_name_of(base_of(path));
        testvgm::TempDir dir;
        const ByteVec out = run_on_copy(dir, "ulvane", {}, path, stem + "_mono.vgm");
        ASSERT_FALSE(out.empty());
        auto side_difference = [](const Audio& a) {
            double d = 0, e = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                d += (a.left[i] - a.right[i]) * (a.left[i] - a.right[i]);
                e += 0.5 * (a.left[i] * a.left[i] + a.right[i] * a.right[i]);
            }
            return e > 0 ? std::sqrt(d / e) : 1.0;
        };
        const Audio before = fidelity::render_gme(testvgm::read_path(path), kSeconds);
        const Audio after = fidelity::render_gme(out, kSeconds);
        ASSERT_GT(after.size(), 0u);
        EXPECT_GT(side_difference(before), 0.1) << "the input is not stereo";
        EXPECT_LE(side_difference(after), 1e-3);
        std::printf("  %-40s sides differ by %.4f before, %.6f after\n", rel, side_difference(before),
                    side_difference(after));
    }
}

// The comparison rejects what a fault would produce: another piece, the same
// piece shifted or drifting beyond the tolerance, the wrong chip, silence.
// Without these the tests above could pass on anything.
TEST(Fidelity, ComparisonRejectsWrongPairings) {
    REQUIRE_CORPUS();
    REQUIRE_ADPLUG();
    testvgm::TempDir dir;
    const std::string klad = corpus("imf/Klad.imf");
    const ByteVec klad_vgm = run_on_copy(dir, "yorvath", {}, klad, "Klad.vgm");
    const ByteVec take0_vgm = run_on_copy(dir, "sprandle", {}, corpus("dro/take0.dro"), "take0.vgm");
    ASSERT_FALSE(klad_vgm.empty());
    ASSERT_FALSE(take0_vgm.empty());
    const auto klad_sound = fidelity::render_vgm_opl(klad_vgm, kSeconds).mono();
    const auto take0_sound = fidelity::render_vgm_opl(take0_vgm, kSeconds).mono();
    const std::string dual = corpus("vgm-opl/MainBGM5.vgm");
    const ByteVec dual_vgm = testvgm::read_path(dual);

    struct Wrong {
        const char* what;
        std::vector<float> a, b;
        double max_lag_ms, threshold;
    };
    const Wrong wrong[] = {
        {"another piece", klad_sound, take0_sound, 4, kPlayerMissesFirstWrites},
        {"shifted by 10 ms", klad_sound, drop_front(klad_sound, 10), 4, kSameTiming},
        {"shifted by 40 ms", klad_sound, drop_front(klad_sound, 40), 1000.0 / 60, kMovedTiming},
        {"IMF ticks at 560 Hz (drift of 25 ms in 20 s)",
         fidelity::render_capture(klad, OplWiring::Opl2, kSeconds).mono(), klad_sound, 4, kSameTiming},
        {"the other chip", fidelity::render_vgm_opl(dual_vgm, kSeconds, Instances::First).mono(),
         fidelity::render_vgm_opl(dual_vgm, kSeconds, Instances::Second).mono(), 4, kPlayerMissesFirstWrites},
        {"silence", klad_sound, std::vector<float>(klad_sound.size(), 0.0f), 4, 0.5},
    };
    for (const Wrong& w : wrong) {
        const fidelity::Match m = fidelity::compare(w.a, w.b, w.max_lag_ms);
        EXPECT_LT(m.correlation, w.threshold) << w.what << ": " << fidelity::describe(m);
        std::printf("  %-40s %s\n", w.what, fidelity::describe(m).c_str());
    }
}
