// Replays kept fuzz inputs through the same checks as the fuzz target, without
// libFuzzer, so that an ordinary build and its tests cover every finding.
//
//   gedframes_fuzz_replay PATH...            inputs with their header bytes
//   gedframes_fuzz_replay --bare PATH...     bare GEDCOM files, each run in
//                                            several setups (chunked reads,
//                                            a read failure, an identifier
//                                            typed with a CR, full disks)
//   gedframes_fuzz_replay --shared DIR       as --bare, for a folder that may
//                                            be absent: exit 77 (skipped)
//                                            then, unless CI=true; the
//                                            environment's
//                                            GEDFRAMES_GEDCOM_DIR, when set,
//                                            stands for DIR
//
// A PATH that is a folder stands for its files, in name order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/run_check.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files_of(const fs::path& path) {
  std::vector<fs::path> out;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
        out.push_back(entry.path());
      }
    }
    std::sort(out.begin(), out.end());
  } else if (fs::is_regular_file(path)) {
    out.push_back(path);
  } else {
    std::fprintf(stderr, "no such file or folder: %s\n", path.c_str());
    std::exit(1);
  }
  return out;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void check(const std::string& input) {
  gedframes::fuzz::check_one_run(reinterpret_cast<const std::uint8_t*>(input.data()),
                                 input.size());
}

// A header: the flags byte, then the bytes its flags call for.
std::string header(char flags, std::initializer_list<std::size_t> values = {}) {
  std::string out(1, flags);
  for (std::size_t v : values) out.push_back(static_cast<char>(v & 0xFF));
  return out;
}

std::size_t low(std::size_t n) { return std::min<std::size_t>(n, 0xFFFF) & 0xFF; }
std::size_t high(std::size_t n) { return std::min<std::size_t>(n, 0xFFFF) >> 8; }

// The setups a bare GEDCOM file is run in.
std::vector<std::string> headers_for(std::size_t size) {
  std::vector<std::string> out{
      header(0x00),  // as it stands
      header(0x01),  // one byte a read
      header(0x02),  // sixteen bytes a read
      header(0x0B, {low(size / 2), high(size / 2)}),  // 4093 bytes a read, failing half way
      std::string("\x04\x06XY\rZW\n", 8),  // identifier typed with a CR
  };
  for (std::size_t page = 0; page < 5; ++page) {
    std::size_t capacity = size / 3 + 100;
    out.push_back(header(0x10, {page, low(capacity), high(capacity)}));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool bare = false;
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bare") {
      bare = true;
      continue;
    }
    if (arg == "--shared") {
      bare = true;
      // The folder named in the environment at test time comes first.
      const char* chosen = std::getenv("GEDFRAMES_GEDCOM_DIR");
      if (chosen != nullptr && *chosen != '\0' && i + 1 < argc) {
        argv[i + 1] = const_cast<char*>(chosen);
      }
      if (i + 1 < argc && !fs::is_directory(argv[i + 1])) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
          std::fprintf(stderr, "%s is missing, and CI must check the real files\n", argv[i + 1]);
          return 1;
        }
        std::printf("SKIP: %s is absent (the real-world GEDCOM files are not in a plain "
                    "clone; set GEDFRAMES_GEDCOM_DIR to a folder of GEDCOM files)\n",
                    argv[i + 1]);
        return 77;
      }
      continue;
    }
    for (const fs::path& file : files_of(arg)) {
      std::string data = contents(file);
      std::printf("%s\n", file.c_str());
      std::fflush(stdout);
      if (bare) {
        for (const std::string& header : headers_for(data.size())) {
          check(header + data);
          ++runs;
        }
      } else {
        check(data);
        ++runs;
      }
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "no input checked\n");
    return 1;
  }
  std::printf("%zu runs checked\n", runs);
  return 0;
}
