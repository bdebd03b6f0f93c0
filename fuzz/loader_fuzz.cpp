// The loader from bytes and a command walk over what it loaded: the walk
// must stay inside the file whatever the header claims.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vgm/commands.h"
#include "vgm/cursor.h"
#include "vgm/loader.h"
#include "vgm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    for (auto profile : {vgm::FixupProfile::FullClearing, vgm::FixupProfile::ShortOld150}) {
        auto img = vgm::image_from_bytes(bytes, profile);
        if (!img) continue;
        if (img->bytes.size() > size) std::abort();
        vgm::CommandCursor cur(img->data(), img->data_start(), vgm::kLongReservedSilent);
        for (vgm::Command c; cur.next(c);) {
            if (c.end() > img->bytes.size() || c.bytes.data() != img->bytes.data() + c.pos) std::abort();
            if (c.op == vgm::cmd::kEnd) break;
        }
        if (cur.cut_off() && cur.pos() >= img->bytes.size()) std::abort();
    }
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    return {seed_vgm({}, {0x52, 0x28, 0xF0, 0x67, 0x66, 0x00, 0x02, 0, 0, 0, 1, 2, 0x61, 0x10, 0, 0x66})};
}
