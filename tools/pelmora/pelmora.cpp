/*
 * Runs pelmora over a loaded VGM file and writes the smaller result. optimize first refuses files
 * of version 0x150 or older and files with no clock for any of the three RAM chips. It then runs
 * step 1, and stops if step 1 meets a 0x68. With a single PCM write it keeps the step-1 image.
 * Otherwise it builds the database from the step-1 stream alone and rewrites from it. run writes a
 * file only for a Compressed outcome whose command data is smaller than the input's.
 */
#include "pelmora.h"

#include "vgm/header.h"
#include "vgm/output.h"
#include "vgm/program.h"

namespace pelmora {

namespace {

constexpr const char* kSuffix = "_optimized.vgm";
constexpr uint32_t kOldestVersion = 0x150;  // this version and older are refused

// A nonzero clock field for any one of the three chips is enough; a header whose three clocks are
// all zero is refused by optimize.
bool uses_rf_pcm(const vgm::VgmHeader& h) {
    for (const RamChip& k : kRamChips)
        if (h.u32(k.clock_offset) != 0) return true;
    return false;
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    // The output name is the third argument when one is given; otherwise it stays empty, and run
    // falls back to the base name plus kSuffix.
    if (argc > 2 && argv[2] != nullptr) o.output_name = argv[2];
    return o;
}

OptimizeResult optimize(vgm::Console& con, vgm::VgmImage& in) {
    OptimizeResult r;
    const uint32_t version = in.header.version();
    if (version <= kOldestVersion) {
        // The high byte and the low byte print as the major and minor parts, so 0x150 prints as
        // 1.50.
        con.print("VGM Version %X.%02X!? Are kidding me??\n", (version >> 8) & 0xFF, version & 0xFF);
        return r;
    }
    if (!uses_rf_pcm(in.header)) {
        con.line("No RF-PCM chips used!");
        return r;
    }
    con.line("Step 1: Merge single memory writes into larger blocks ...");
    MergeResult m = merge_writes(con, in);
    if (m.already_optimized) {
        r.outcome = Outcome::AlreadyOptimized;
        return r;
    }
    // From here on the step-1 image stands for the file.
    in.bytes.clear();
    const size_t data_start = in.data_start();
    r.input_data_length = m.input_data_length;

    // pcm_writes counts memory writes and RAM-write blocks together, so one means a single write
    // of either kind.
    if (m.pcm_writes == 1) {
        // One write is no stream to optimize; what step 1 did stands as the
        // result (written below only when it is smaller).
        con.line("This tool can only optimize PCM streams and this vgm has no PCM stream.");
        con.line("You should try the cindrel for further compression.");
        r.output_data_length = m.data_length;
        r.file = std::move(m.image);
    } else {
        con.line("Step 2: Generate Block Data ...");
        // Steps 2 and 3 read the step-1 stream only, never the tag behind it.
        const size_t stream_end = m.stream_end(data_start);
        Database db = build_database(vgm::Bytes(m.image).first(stream_end), data_start);
        con.print("%s", vgm::kClearLine);
        con.print("%u Blocks created (%.2f MB, %llux used, %ux single use).\n",
                  static_cast<uint32_t>(db.entries.size()),
                  static_cast<double>(static_cast<float>(db.byte_total) / 1048576.0f),
                  static_cast<unsigned long long>(db.use_total), db.single_use_count);
        // When every use is a single use, no entry is shared, so a database block would save
        // nothing.
        if (db.use_total == db.single_use_count) {
            con.line("Can't optimize further.");
            r.outcome = Outcome::NotOptimizable;
            return r;
        }
        con.line("Step 3: Rewrite VGM with PCM database ...");
        RewriteResult w = rewrite(con, m.image, data_start, stream_end, db);
        r.output_data_length = w.data_length;
        r.file = std::move(w.file);
    }
    // An empty input stream gives 0 % rather than a division by zero; 800 of 1000 bytes prints
    // 80.0 %.
    const float ratio = r.input_data_length == 0 ? 0.0f
                                                 : static_cast<float>(r.output_data_length) * 100.0f /
                                                       static_cast<float>(r.input_data_length);
    con.print("Data Compression: %u -> %u (%.1f %%)\n", r.input_data_length, r.output_data_length,
              static_cast<double>(ratio));
    r.outcome = Outcome::Compressed;
    return r;
}

int run(int argc, char** argv, vgm::Console& con) {
    const Options opt = parse_options(argc, argv);
    const vgm::FrontEnd front{"pelmora", true, opt.input_arg, 1, vgm::FixupProfile::ShortOld150};
    int exit_code = 0;
    auto in = vgm::start_vgm_program(con, argc, argv, front, exit_code);
    if (!in) return exit_code;

    const OptimizeResult r = optimize(con, *in);
    // Only a refusal gives a nonzero code; an already optimized or unoptimizable file exits 0 and
    // nothing is written.
    if (r.outcome == Outcome::Refused) return kExitRefused;
    // A result that is not smaller is dropped. This also covers the single-write case, where step
    // 1 may have gained nothing.
    if (r.outcome != Outcome::Compressed || r.output_data_length >= r.input_data_length) return 0;
    const std::string name = opt.output_name.empty() ? in->base_name + kSuffix : opt.output_name;
    if (!vgm::write_output(con, name, r.file, vgm::MessageStyle::FileWritten, "")) return vgm::kExitWriteFailed;
    return 0;
}

}  // namespace pelmora
