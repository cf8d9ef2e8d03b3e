// Tests of Seiko::CAPD247::Config: the 40-byte block in both directions.
#include "printers/seiko/capd247/Config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelvo::PrinterManager::Printers::Seiko::CAPD247::Config;

const Config::Block DefaultBlock = {0xFE, 0xFF, 0xC1, 0x96, 0xE4, 0x50, 0x00, 0x00, 0x00, 0xF4,
                                    0x01, 0x96, 0x00, 0x05, 0x00, 0x2C, 0x01, 0xE8, 0x03, 0x2C,
                                    0x01, 0x88, 0x13, 0x88, 0x13, 0x04, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(Capd247ConfigTest, DefaultBlock) {
    Config config;
    EXPECT_EQ(config.toBuffer(), DefaultBlock);
    EXPECT_EQ(config.ibmCcsid(), 1253u);
    EXPECT_TRUE(config.reverse());
}

TEST(Capd247ConfigTest, SettingsChangeOnlyTheirBits) {
    struct Case {
        const char* key;
        nlohmann::json value;
        size_t byte;
        uint8_t expected;
    };
    const std::vector<Case> cases = {
        {"autocutterEnabled", false, 0, 0xFF},
        {"printDensity", 200, 3, 0xC8},
        {"automaticStatusEnabled", false, 4, 0xE5},
        {"thermalPaper", 3, 2, 0xC7},
        {"markPosCorrection", 0x1234, 7, 0x34},
        {"markPosCorrection", 0x1234, 8, 0x12},
        {"charCodeTableNumber", 16, 34, 0x10},
        // Too large for its two bits: the neighbours keep theirs.
        {"numberOfDots", 255, 1, 0xFF},
        {"numberOfDots", 0, 1, 0xF9},
        {"markSensorType", 2, 0, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Config config;
        config.updateFromJson({{c.key, c.value}});
        Config::Block expected = DefaultBlock;
        expected[c.byte] = c.expected;
        if (std::string(c.key) == "markPosCorrection")
            expected[c.byte == 7 ? 8 : 7] = c.byte == 7 ? 0x12 : 0x34;
        EXPECT_EQ(config.toBuffer(), expected);
    }
}

TEST(Capd247ConfigTest, ForcedAutomaticStatus) {
    Config config;
    config.updateFromJson({{"automaticStatusEnabled", false}});
    config.forceAutoStatus(true);
    EXPECT_EQ(config.toBuffer()[4], 0xE4);
    EXPECT_TRUE(config.get("automaticStatusEnabled").toBool());
}

TEST(Capd247ConfigTest, BlockReadBack) {
    Config::Block block = DefaultBlock;
    block[0] = 0xC0 | 0x01 | 0x04 | 0x10; // autocutter off, peripheral 2, autoloading on, sensor 1
    block[1] = 0xE8 | 0x04;               // division 0, dots 2, speed 0
    block[2] = 0xC0 | 0x0A;               // mark mode on, paper 5
    block[3] = 0x64;
    block[4] = 0xE4 | 0x1B; // all four flags off
    block[5] = 0x34, block[6] = 0x12;
    block[9] = 0xFF, block[10] = 0xFF;
    block[34] = 129;
    Config config;
    config.fromBuffer(block);
    const nlohmann::json expected = {
        {"autocutterEnabled", false},  {"autoloadingEnabled", true},
        {"discardDataOnError", false}, {"initPerformanceEnabled", false},
        {"markModeEnabled", true},     {"paperNearEndErrorEnabled", false},
        {"paperNearEndEnabled", true}, {"automaticStatusEnabled", false},
        {"divisionDriveMethod", 0},    {"markSensorType", 1},
        {"numberOfDots", 2},           {"peripheralDevice", 2},
        {"printDensity", 100},         {"printSpeed", 0},
        {"thermalPaper", 5},           {"charCodeTableNumber", 129},
        {"charCodePageCcsid", 0},      {"printReverse", 1},
        {"autoLoadPaperFeed", 0x1234}, {"markDetectionMaxFeedLen", 0xFFFF},
        {"markPosCorrection", 0},
    };
    EXPECT_EQ(config.toJson(), expected);
    EXPECT_EQ(config.toBuffer(), block);
    EXPECT_EQ(config.ibmCcsid(), 1256u);
}

} // namespace
