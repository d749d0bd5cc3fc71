#pragma once
// An opener script in place of the desktop's: it records its arguments, succeeds for web
// addresses and fails (exit 4) for targets missing on disk, like a real opener given a missing
// path. Installed for the fixture's lifetime.
#include "context/opener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tests {

class FakeOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        script = dir.path() / "opener.sh";
        record = dir.path() / "argv.txt";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                              << record.string()
                              << "'; done\n"
                                 "case \"$1\" in http*) exit 0;; esac\n"
                                 "[ -e \"$1\" ] || exit 4\n";
        ::chmod(script.c_str(), 0755);
        shell::set_opener({script.string()});
    }
    void TearDown() override { shell::set_opener({"xdg-open"}); }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    TempDir dir{"opener"};
    std::filesystem::path script, record;
};

}  // namespace tests
