// A small mutation driver for the fuzz targets where libFuzzer is not at hand (g++ builds): it runs the target
// over every seed, then over random mutations of them (bit flips, byte sets, cuts, splices, insertions) for the
// given number of seconds, and prints the figures. A crash is the sanitizers' business: they stop the run with
// their report; the input being run is written first to crash-input, so that it can be replayed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
    {
        std::ofstream out("crash-input", std::ios::binary | std::ios::trunc);
        out << input;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < steps; ++k) {
        switch (rng() % 6) {
        case 0:
            if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8));
            break;
        case 1:
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
            break;
        case 2:
            if (s.size() > 1) s.resize(1 + pick(s.size() - 1));
            break;
        case 3: {
            const auto& other = seeds[pick(seeds.size())];
            if (!other.empty() && !s.empty()) {
                std::size_t at = pick(s.size()), from = pick(other.size());
                s.replace(at, std::min<std::size_t>(s.size() - at, 64), other.substr(from, 64));
            }
            break;
        }
        case 4:
            s.insert(pick(s.size() + 1), std::string(1 + pick(16), static_cast<char>(rng())));
            break;
        default:
            // Interesting values where lengths and offsets live.
            if (s.size() >= 4) {
                static const std::uint32_t values[] = {0, 1, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
                std::uint32_t v = values[pick(std::size(values))];
                std::size_t at = pick(s.size() - 3);
                for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seed folder> <seconds> [random seed]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) seeds.emplace_back();
    std::mt19937_64 rng(argc > 3 ? std::stoull(argv[3]) : 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[2]));
    std::uint64_t execs = 0;
    for (const auto& seed : seeds) {
        run(seed);
        ++execs;
    }
    while (std::chrono::steady_clock::now() < end) {
        run(mutate(seeds[static_cast<std::size_t>(rng() % seeds.size())], seeds, rng));
        ++execs;
    }
    std::printf("execs %llu, seeds %zu, no crash\n", static_cast<unsigned long long>(execs), seeds.size());
    std::filesystem::remove("crash-input");
    return 0;
}
