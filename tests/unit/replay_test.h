#pragma once
// Panels and alerts answered by the replay driver. It reads on from where it
// stopped, so every case of a test process appends to one file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/panels.h"
#include "tests/unit/test_files.h"

namespace test_files {

class ReplayTest : public ::testing::Test {
protected:
    static std::string file() {
        static TempFolder folder;
        static const std::string path = folder.path + "/replay";
        return path;
    }
    void SetUp() override {
        ::setenv("IMAGEBATCH_PANEL_REPLAY", file().c_str(), 1);
        platform::panels::set_driver_for_testing(platform::panels::replay_driver());
    }
    void TearDown() override { platform::panels::set_driver_for_testing(nullptr); }
    static void append(const std::string& lines) {
        const std::string old = slurp(file());
        spit(file(), old == "<missing>" ? lines : old + lines);
    }
};

}  // namespace test_files
