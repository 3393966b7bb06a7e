// A small fuzzing driver for builds without libFuzzer: runs every seed file,
// then mutates them (bit flips, random bytes, boundary values, inserted,
// removed and repeated runs, splices, truncation) for a bounded time.
//
//   fuzz_TARGET [--seconds N] [--seed N] [--shared NAME]... SEED_FILE_OR_DIR...
//
// --shared NAME adds the seeds of NAME in the folder of fixtures made by
// others (tests/support/shared_fixtures.h); where that is absent the target
// says so in one line and fuzzes the project's own seeds, or fails under
// OSTRA_REQUIRE_SHARED_FIXTURES=1.
//
// The time defaults to OSTRA_FUZZ_SECONDS, else 3 seconds (what CI runs);
// set it higher for a longer search. A finding is a sanitizer report or a
// crash, which ends the process; the input that caused it is written first
// to fuzz-crash-TARGET.bin in the current directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz.h"
#include "tests/support/shared_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void AddSeeds(const fs::path& p, std::vector<Bytes>* seeds) {
  if (fs::is_directory(p)) {
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) AddSeeds(e.path(), seeds);
    return;
  }
  std::ifstream in(p, std::ios::binary);
  seeds->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Mutate(Bytes* b, const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
  const int steps = 1 + int(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 8) {
      case 0:
        if (!b->empty()) (*b)[pick(b->size())] ^= std::uint8_t(1u << (rng() % 8));
        break;
      case 1:
        if (!b->empty()) (*b)[pick(b->size())] = std::uint8_t(rng());
        break;
      case 2: {  // a boundary value, 1, 2 or 4 bytes, either byte order
        static const std::uint32_t kValues[] = {0,          1,      0x7F,   0x80,       0xFF,
                                                0x7FFF,     0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                                0xFFFFFFFF, 32768,  32769,  65536};
        const std::uint32_t v = kValues[pick(std::size(kValues))];
        const std::size_t n = std::size_t(1) << (rng() % 3);
        if (b->size() < n) break;
        const std::size_t at = pick(b->size() - n + 1);
        const bool big = rng() & 1;
        for (std::size_t i = 0; i < n; ++i)
          (*b)[at + i] = std::uint8_t(v >> (8 * (big ? n - 1 - i : i)));
        break;
      }
      case 3: {  // insert random bytes
        const std::size_t n = 1 + pick(16);
        const std::size_t at = pick(b->size() + 1);
        Bytes ins(n);
        for (auto& x : ins) x = std::uint8_t(rng());
        b->insert(b->begin() + std::ptrdiff_t(at), ins.begin(), ins.end());
        break;
      }
      case 4: {  // remove a run
        if (b->empty()) break;
        const std::size_t at = pick(b->size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(64, b->size() - at));
        b->erase(b->begin() + std::ptrdiff_t(at), b->begin() + std::ptrdiff_t(at + n));
        break;
      }
      case 5: {  // repeat a run
        if (b->empty() || b->size() > (1u << 20)) break;
        const std::size_t at = pick(b->size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(256, b->size() - at));
        const Bytes run(b->begin() + std::ptrdiff_t(at), b->begin() + std::ptrdiff_t(at + n));
        b->insert(b->begin() + std::ptrdiff_t(pick(b->size() + 1)), run.begin(), run.end());
        break;
      }
      case 6: {  // splice in a piece of another seed
        const Bytes& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        const std::size_t from = pick(other.size());
        const std::size_t n = 1 + pick(other.size() - from);
        const std::size_t at = pick(b->size() + 1);
        b->resize(std::max(b->size(), at + n));
        std::memcpy(b->data() + at, other.data() + from, n);
        break;
      }
      default:  // cut short
        if (!b->empty()) b->resize(pick(b->size()));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  if (const char* env = std::getenv("OSTRA_FUZZ_SECONDS")) seconds = std::atof(env);
  std::uint64_t seed = std::random_device{}();
  std::vector<Bytes> seeds;
  const std::string name = fs::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--shared" && i + 1 < argc) {
      std::string missing;
      const fs::path p = ostra::test::SharedFixture(argv[++i], &missing);
      if (!p.empty()) {
        AddSeeds(p, &seeds);
      } else if (ostra::test::SharedFixturesRequired()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), missing.c_str());
        return 1;
      } else {
        std::fprintf(stderr, "%s: %s; fuzzing the project's own seeds\n", name.c_str(),
                     missing.c_str());
      }
    } else {
      AddSeeds(a, &seeds);
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  const std::string crash = "fuzz-crash-" + name + ".bin";

  auto run = [&](const Bytes& input) {
    // Kept on disk while it runs, so that a crash leaves its input behind.
    {
      std::ofstream out(crash, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  };
  for (const Bytes& s : seeds) run(s);
  std::mt19937_64 rng(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    Bytes input = seeds[std::size_t(rng() % seeds.size())];
    Mutate(&input, seeds, rng);
    run(input);
    ++runs;
  }
  std::remove(crash.c_str());
  std::printf("%s: %zu seeds and %ld mutated inputs in %.1f s (seed %llu), no finding\n",
              name.c_str(), seeds.size(), runs, seconds, static_cast<unsigned long long>(seed));
  return 0;
}
