// The folder of real-world GEDCOM files that tests read: GEDFRAMES_GEDCOM_DIR
// from the environment when it is set, else the folder the build was told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace gedframes::testing {

// Hands the path of each GEDCOM file (.ged, .GED) of the folder to `check`,
// in the order of their names, with the name as the trace. Without the
// folder the test is skipped, but fails under CI, which must have it; it
// fails too when the folder holds no GEDCOM file.
template <typename Check>
void for_each_real_gedcom(const char* built_in, Check check) {
  namespace fs = std::filesystem;
  const char* from_env = std::getenv("GEDFRAMES_GEDCOM_DIR");
  const std::string dir = from_env != nullptr && *from_env != '\0' ? from_env : built_in;
  if (!fs::is_directory(dir)) {
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
      FAIL() << "the real-world GEDCOM folder " << dir << " is missing";
    GTEST_SKIP() << "no real-world GEDCOM folder at " << dir
                 << " (set GEDFRAMES_GEDCOM_DIR to a folder of GEDCOM files)";
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".ged" || ext == ".GED") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << "no GEDCOM file in " << dir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    check(file.string());
  }
}

}  // namespace gedframes::testing
