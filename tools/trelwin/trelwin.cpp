#include "trelwin.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/frontend.h"
#include "vgm/output.h"
#include "vgm/writer.h"

namespace trelwin {

using namespace vgm;

namespace {

// A panned dual OPL2: both the dual-chip and the variant bit set.
constexpr uint32_t kPannedDual = 0xC0000000;

struct ModeOption {
    const char* text;
    OplMode mode;
};
constexpr ModeOption kModeOptions[] = {
    {"-32", OplMode::OplToSingle},
    {"-3d2", OplMode::OplToDual},
    {"-d22", OplMode::DualToSingle},
    {"-d23", OplMode::DualToOpl3},
};

std::optional<OplMode> mode_option(const char* arg) {
    for (const auto& o : kModeOptions)
        if (strcasecmp(arg, o.text) == 0) return o.mode;
    return std::nullopt;
}

void print_usage(Console& con) {
    con.line("Usage: trelwin -mode input.vgm [output.vgm]");
    con.line("Modes:");
    con.line("    32  - OPL3 -> (Single) OPL2");
    con.line("    3d2 - OPL3 -> Dual OPL2");
    con.line("    d22 - Dual OPL2 -> Single OPL2");
    con.line("    d23 - Dual OPL2 -> OPL3");
}

bool from_opl3(OplMode m) { return m == OplMode::OplToSingle || m == OplMode::OplToDual; }

// Channel registers (0x20-0xFF): the first OPL2 is OPL3 port 1 and output
// bit 4 of 0xC0-0xC8, the second OPL2 is port 0 and bit 5. Registers
// 0x00-0x1F (test, timers, CSM, 4-op and OPL3 mode) have rules of their own.
// The walk reads the input and builds the converted file in `out`: commands
// copied as they stand, rewritten (`w`, a copy of the command's three bytes)
// or dropped, then what follows the stream, with the header in front.
class OplWalk {
public:
    OplWalk(const VgmImage& img, OplMode mode, Console& con, OutputState& out)
        : img_(img), mode_(mode), con_(con), out_(out) {}
    void run();

private:
    template <OplMode kMode>
    size_t walk(size_t pos);
    // `c` is a whole three-byte command.
    void opl3_to_single(uint32_t pos, vgm::Bytes c, uint8_t* w);
    void opl3_to_dual(uint32_t pos, uint8_t* w);
    void dual_to_opl3(uint8_t* w, bool second);
    void finish(uint32_t read);
    void finish_compaction(uint32_t read);

    const VgmImage& img_;
    OplMode mode_;
    Console& con_;
    OutputState& out_;
    // Mode d22: the last write of the first chip.
    uint16_t last_first_write_ = 0xFFFF;
};

void OplWalk::run() {
    const uint32_t size = static_cast<uint32_t>(img_.bytes.size());
    const bool compact = mode_ == OplMode::DualToSingle;
    uint32_t pos = img_.data_start();
    if (pos >= size) {
        // No command stream at all: only the offsets are made to fit.
        if (compact)
            finish_compaction(size);
        else
            finish(size);
        return;
    }
    if (mode_ == OplMode::DualToOpl3) {
        // Until bit 0 of register 0x105 is set, an OPL3 behaves as an OPL2
        // and sends every channel to both sides, whatever the output bits of
        // 0xC0-0xC8 say; the two chips would no longer sound left and right.
        // An OPL2 never writes that register, so the stream gets the write
        // 0x5F 0x05 0x01 in front of its first command.
        const uint8_t enable[] = {cmd::kYmf262Port1, 0x05, 0x01};
        out_.append(enable);
    }
    // One walk for each mode, so that the mode's tests fold away.
    size_t read = 0;
    switch (mode_) {
        case OplMode::OplToSingle: read = walk<OplMode::OplToSingle>(pos); break;
        case OplMode::OplToDual: read = walk<OplMode::OplToDual>(pos); break;
        case OplMode::DualToSingle: read = walk<OplMode::DualToSingle>(pos); break;
        case OplMode::DualToOpl3: read = walk<OplMode::DualToOpl3>(pos); break;
    }
    // A command cut off by the end of the file goes with the tail.
    if (compact)
        finish_compaction(static_cast<uint32_t>(read));
    else
        finish(static_cast<uint32_t>(read));
}

// The walk from `pos` on; returns where it stopped.
template <OplMode kMode>
size_t OplWalk::walk(size_t start) {
    const bool dual_opl2 = (img_.header.u32(hdr::kYm3812Clock) & kDualChipBit) != 0;
    CommandCursor cur(img_.data(), start, kShortReservedReporting, &con_);
    for (Command c; cur.next(c);) {
        const uint8_t op = c.op;
        const uint32_t pos = static_cast<uint32_t>(c.pos);
        bool drop = false;
        // The register writes a mode rewrites are whole three-byte commands;
        // `w` takes a copy of one to rewrite.
        uint8_t w[3];
        bool rewritten = false;
        const auto take = [&] {
            std::copy(c.bytes.begin(), c.bytes.begin() + 3, w);
            rewritten = true;
        };
        const bool opl3_write = op == cmd::kYmf262Port0 || op == cmd::kYmf262Port1;
        const bool opl2_write = op == cmd::kYm3812 || (op == cmd::kYm3812Second && dual_opl2);
        if constexpr (kMode == OplMode::OplToSingle) {
            // Every three-byte command goes through the one rewrite, which
            // does not branch on the port: in an OPL3 stream the port, and
            // whether a command is a write at all, change at random.
            if (c.len == 3) {
                opl3_to_single(pos, c.bytes, w);
                rewritten = true;
            }
        } else if constexpr (kMode == OplMode::OplToDual) {
            if (opl3_write) {
                take();
                opl3_to_dual(pos, w);
            }
        } else if constexpr (kMode == OplMode::DualToOpl3) {
            if (opl2_write) {
                take();
                dual_to_opl3(w, op == cmd::kYm3812Second);
            }
        } else {
            out_.record_loop(pos);
            if (opl2_write) {
                const uint16_t value = static_cast<uint16_t>(c.bytes[1] << 8 | c.bytes[2]);  // a 3-byte write
                if (op == cmd::kYm3812) {
                    last_first_write_ = value;
                } else {
                    drop = true;
                    if (value != last_first_write_)
                        con_.print("Warning at Pos 0x%04X: different OPL writes (%04X != %04X)\n", pos,
                                   last_first_write_, value);
                }
            }
        }
        if (rewritten)
            out_.append(w);
        else if (kMode == OplMode::OplToSingle && c.len == 1)
            out_.put(op);  // appended rather than gathered: nothing waits to be appended before the next write
        else if (!drop)
            out_.copy_input(c.pos, c.len);
        if (op == cmd::kEnd) break;
    }
    return cur.pos();
}

// What mode -32 makes of a three-byte command: a port-0 write becomes the
// same OPL2 write; a port-1 write, which has no OPL2 counterpart, a wait of
// 0 samples; any other command stays as it is. By command byte: the new
// command byte, and the mask its two operand bytes keep.
struct SingleRewrite {
    std::array<uint8_t, 256> op;
    std::array<uint8_t, 256> keep;
};
constexpr SingleRewrite kToSingle = [] {
    SingleRewrite t{};
    for (int i = 0; i < 256; ++i) {
        t.op[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        t.keep[static_cast<size_t>(i)] = 0xFF;
    }
    t.op[cmd::kYmf262Port0] = cmd::kYm3812;
    t.op[cmd::kYmf262Port1] = cmd::kWait;
    t.keep[cmd::kYmf262Port1] = 0x00;
    return t;
}();

void OplWalk::opl3_to_single(uint32_t pos, Bytes c, uint8_t* w) {
    const uint8_t op = c[0], b1 = c[1], b2 = c[2];
    if ((op == cmd::kYmf262Port1) & (b1 == 0x05) & ((b2 & 0x01) != 0)) [[unlikely]]
        con_.print("Warning! True OPL3 mode enabled at 0x%06X!\n", pos);
    const uint8_t keep = kToSingle.keep[op];
    w[0] = kToSingle.op[op];
    w[1] = b1 & keep;
    w[2] = b2 & keep;
}

void OplWalk::opl3_to_dual(uint32_t pos, uint8_t* w) {
    const int port = w[0] & 1;
    const uint8_t r = w[1];
    uint8_t& d = w[2];
    if (r >= 0xE0) {
        // OPL2 knows only the waveforms 0-3.
        if (d & 0x04) con_.print("Warning! Waveform %02u used at 0x%06X!\n", d, pos);
    } else if (r >= 0xC0 && r <= 0xCF) {
        // Each port's channels must sound on their own OPL2's side.
        if ((port == 1 && (d & 0x20)) || (port == 0 && (d & 0x10)))
            con_.print("Warning! Stereo mismatch at 0x%06X!\n", pos);
    } else if (r == 0x01 && port == 0) {
        d |= 0x20;  // waveform select enable
    }
    if (r < 0x20)
        w[0] = port == 0 ? cmd::kYm3812 : cmd::kYm3812Second;
    else
        w[0] = port == 1 ? cmd::kYm3812 : cmd::kYm3812Second;
}

void OplWalk::dual_to_opl3(uint8_t* w, bool second) {
    const uint8_t r = w[1];
    uint8_t& d = w[2];
    if (r >= 0xC0 && r <= 0xCF) {
        d |= second ? 0x20 : 0x10;
        w[0] = second ? cmd::kYmf262Port0 : cmd::kYmf262Port1;
    } else if (r == 0x05) {
        w[0] = cmd::kYmf262Port1;
        d |= 0x01;  // OPL3 mode on
    } else if (r < 0x20) {
        w[0] = cmd::kYmf262Port0;
    } else {
        w[0] = second ? cmd::kYmf262Port0 : cmd::kYmf262Port1;
    }
}

// After the walk of the modes that keep every command: what follows the
// stream goes behind it and the header in front. Mode d23's mode write moves
// every offset behind the data start on by three.
void OplWalk::finish(uint32_t read) {
    const uint32_t size = static_cast<uint32_t>(img_.bytes.size());
    const uint32_t start = img_.data_start();
    out_.copy_input(read, size - read);
    out_.patch(0, Bytes(img_.bytes.data(), std::min(start, size)));
    if (mode_ != OplMode::DualToOpl3 || start >= size) return;
    const uint32_t loop = img_.header.loop();
    const uint32_t gd3 = img_.header.gd3();
    constexpr uint32_t kMoved = 3;
    // A loop point on the first command stays behind the new write: the mode
    // stays on, the loop need not set it again.
    if (loop != 0 && loop >= start) out_.set_u32(hdr::kLoopOffset, loop + kMoved - static_cast<uint32_t>(hdr::kLoopOffset));
    if (gd3 != 0 && gd3 >= start) out_.set_u32(hdr::kGd3Offset, gd3 + kMoved - static_cast<uint32_t>(hdr::kGd3Offset));
    out_.set_u32(hdr::kEofOffset, out_.write_pos() - 4);
}

// After the walk of mode d22: the bytes behind the stream (the GD3 tag and
// whatever else follows) follow the compacted stream, the header goes in
// front, and its offsets follow the moves. `read` is where the walk stopped
// in the input.
void OplWalk::finish_compaction(uint32_t read) {
    const uint32_t size = static_cast<uint32_t>(img_.bytes.size());
    const uint32_t loop = img_.header.loop();
    const uint32_t gd3 = img_.header.gd3();
    const uint32_t tail_at = out_.write_pos();
    out_.copy_input(read, size - read);
    const uint32_t new_size = out_.write_pos();
    // A position behind the stream moves down with the tail.
    auto in_tail = [&](uint32_t p) { return p >= read && p < size; };
    auto moved = [&](uint32_t p) { return tail_at + (p - read); };

    out_.patch(0, Bytes(img_.bytes.data(), std::min(img_.data_start(), size)));
    if (loop != 0) {
        uint32_t new_loop = 0;
        if (out_.loop_pos() != 0) new_loop = out_.loop_pos();
        else if (in_tail(loop)) new_loop = moved(loop);
        // A loop point inside a command or outside the file gives no loop
        // rather than one into the wrong place; the loop samples stay as stored.
        out_.set_u32(hdr::kLoopOffset, new_loop ? new_loop - static_cast<uint32_t>(hdr::kLoopOffset) : 0);
    }
    if (gd3 != 0) {
        // A tag elsewhere than behind the stream would point into moved
        // bytes or outside the file: the output then has no tag offset.
        const uint32_t field = in_tail(gd3) ? moved(gd3) - static_cast<uint32_t>(hdr::kGd3Offset) : 0;
        out_.set_u32(hdr::kGd3Offset, field);
    }
    out_.set_u32(hdr::kEofOffset, new_size - 4);
}

// A clock field can be rewritten only while it lies inside the header: a
// file whose data starts earlier holds commands there.
bool field_in_header(const VgmImage& img, size_t off) {
    return off + 4 <= img.data_start() && off + 4 <= img.bytes.size();
}

}  // namespace

Options parse_options(int argc, char** argv) {
    Options o;
    if (argc < 2 || !argv[1]) return o;
    auto mode = mode_option(argv[1]);
    if (!mode) return o;
    int i = 2;
    for (; i < argc && argv[i]; ++i) {
        auto next = mode_option(argv[i]);
        if (!next) break;
        mode = next;
    }
    if (i >= argc || !argv[i]) return o;
    o.usage = false;
    o.mode = *mode;
    o.name_arg = i;
    return o;
}

bool set_clocks(VgmImage& img, OplMode mode, Console& con) {
    const uint32_t opl2 = img.header.u32(hdr::kYm3812Clock);
    const uint32_t opl3 = img.header.u32(hdr::kYmf262Clock);
    uint32_t new_opl2 = 0;
    uint32_t new_opl3 = opl3;
    if (from_opl3(mode)) {
        if (opl3 == 0) return false;
        if (opl3 & kDualChipBit) {
            con.line("Sorry, but I can't work with Dual OPL3!");
            return false;
        }
        new_opl2 = opl3 >> 2;
        if (mode == OplMode::OplToDual) new_opl2 += kPannedDual;
        new_opl3 = 0;
    } else if (mode == OplMode::DualToSingle) {
        if (opl2 == 0) return false;
        if (!(opl2 & kDualChipBit)) {
            con.line("Sorry, but I need DualOPL2!");
            return false;
        }
        new_opl2 = opl2 & 0x3FFFFFFF;
    } else {
        if (opl2 == 0) return false;
        if (opl2 < kPannedDual) {
            con.line("Sorry, but currently I need panned DualOPL2!");
            return false;
        }
        new_opl2 = 0;
        new_opl3 = opl2 << 2;
    }
    const bool opl3_changes = new_opl3 != opl3;
    if (!field_in_header(img, hdr::kYm3812Clock) || (opl3_changes && !field_in_header(img, hdr::kYmf262Clock))) {
        con.line("Sorry, but the header has no room for the new clocks!");
        return false;
    }
    store_le32(img.bytes, hdr::kYm3812Clock, new_opl2);
    if (opl3_changes) store_le32(img.bytes, hdr::kYmf262Clock, new_opl3);
    return true;
}

bool convert(VgmImage& img, OplMode mode, Console& con, PendingFile* file) {
    OutputState out(img);
    if (file) out.stream_to(*file);
    OplWalk(img, mode, con, out).run();
    if (out.stream()) {
        out.complete_stream();
        return true;
    }
    const Bytes result = out.bytes();
    img.bytes = ByteVector(result.begin(), result.end());
    img.header.set_u32(hdr::kEofOffset, static_cast<uint32_t>(result.size()));
    return false;
}

int run(int argc, char** argv, Console& con) {
    print_banner(con, "trelwin", false);
    const Options opt = parse_options(argc, argv);
    if (opt.usage) {
        print_usage(con);
        return 0;
    }
    const std::string name = obtain_file_name(con, argc, argv, opt.name_arg);
    if (name.empty()) return 0;
    auto img = load_vgm(con, name, FixupProfile::FullCopying);
    if (!img) return 1;
    if (!set_clocks(*img, opt.mode, con)) return 0;
    const char* suffix = opt.mode == OplMode::DualToOpl3 ? "_opl3.vgm" : "_opl2.vgm";
    const std::string out = output_name(img->base_name, suffix, argc, argv, opt.name_arg + 1);
    // The converted file is written as the walk goes, the header last.
    PendingFile file(out);
    const bool streamed = convert(*img, opt.mode, con, &file);
    return write_output(con, out, streamed ? &file : nullptr, img->data(), MessageStyle::FileWritten) ? 0 : kExitWriteFailed;
}

}  // namespace trelwin
