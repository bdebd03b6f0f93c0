// fessick over arbitrary files: the title read through zlib (plain or gzip)
// stays within the tag, the names made from it are single file names of at
// most kNameMax bytes, and the rewritten playlist reads back as exactly the
// lines it was made of.
//
// Input: a flag byte (bit 0: store the file gzip-compressed; bits 1-7 pick
// the number and width), then the file.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fessick.h"
#include "vgm/bytes.h"
#include "vgm/fileio.h"
#include "vgm/playlist.h"
#include "vgm_fuzz.h"

namespace {

const std::string& scratch_file() {
    static const std::string* path = [] {
        auto* tmpl = new std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/fessick_fuzz_XXXXXX"
                                                                   : "/tmp/fessick_fuzz_XXXXXX");
        const int fd = mkstemp(tmpl->data());
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(path->c_str()); });
        // Titles outside ASCII become names only in a multibyte locale.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        return tmpl;
    }();
    return *path;
}

void check_name(const std::string& name) {
    if (name.empty() || name.size() > fessick::kNameMax) std::abort();
    if (name.find_first_of("/\\\n\r") != std::string::npos || name.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string& path = scratch_file();
    const vgm::Bytes file(data + 1, size - 1);
    std::vector<uint8_t> stored;
    if (data[0] & 1) {
        if (!vgm::gzip_compress(file, stored)) std::abort();
    } else {
        stored.assign(file.begin(), file.end());
    }
    if (!vgm::write_file_atomic(path, stored)) std::abort();

    vgm::Console con = quiet_console();
    std::vector<fessick::TrackEntry> tracks;
    const bool taken = fessick::take_track(con, path, tracks);
    if (taken != (tracks.size() == 1)) std::abort();
    if (!taken) return 0;
    if (tracks[0].compressed != ((data[0] & 1) != 0)) std::abort();
    // A title is never longer than the file holds units for, and in UTF-8 a
    // unit takes at most three bytes.
    if (tracks[0].title && (tracks[0].title->empty() || tracks[0].title->size() > 3 * (file.size() / 2))) std::abort();

    const unsigned n = 1 + (data[0] >> 1);
    const unsigned width = fessick::number_width(n + (data[0] & 0x40 ? 1000 : 0));
    const std::string name = fessick::new_name(tracks[0], n, width);
    check_name(name);

    // The playlist line of the renamed file, in a directory and without one,
    // reads back as it was written.
    const std::vector<std::string> dirs = {"", "sub dir/", "a\\b/"};
    const std::vector<std::string> names(dirs.size(), name);
    const std::string text = fessick::playlist_text(dirs, names);
    const std::vector<std::string> lines =
        vgm::playlist_file_lines(vgm::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (lines.size() != dirs.size()) std::abort();
    for (size_t i = 0; i < dirs.size(); ++i)
        if (lines[i] != dirs[i] + name) std::abort();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    auto titled = [](uint8_t flags, std::u16string title) {
        std::vector<uint8_t> tag = {'G', 'd', '3', ' ', 0, 1, 0, 0, 0, 0, 0, 0};
        for (char16_t c : title + u'\0' + u"Game" + u'\0') {
            tag.push_back(static_cast<uint8_t>(c));
            tag.push_back(static_cast<uint8_t>(c >> 8));
        }
        vgm::store_le32(tag, 8, static_cast<uint32_t>(tag.size() - 12));
        std::vector<uint8_t> file = seed_vgm({}, {0x62, 0x66}, -1, 2);
        file.insert(file.end(), tag.begin(), tag.end());
        vgm::store_le32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
        std::vector<uint8_t> input(file.size() + 1, flags);
        std::copy(file.begin(), file.end(), input.begin() + 1);
        return input;
    };
    return {titled(0, u"Stage 1: Forest"), titled(1, u"Boss?! <A/B>"), titled(2, u"\u68ee\u306e\u6b4c"),
            titled(0x41, u"Line\nbreak.")};
}
