// Writes the seeds a fuzz target offers into a folder, one file each, so a
// libFuzzer run can start from them: <program> <folder>.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzz_seeds();

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> seeds = fuzz_seeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string name = std::string(argv[1]) + "/seed" + std::to_string(i);
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
