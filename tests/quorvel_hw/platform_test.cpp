#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvel_hw/cmsdk.h"
#include "quorvel_hw/co_bt_defines.h"

namespace {

using enum CmsdkModuleIdx;

TEST(Cmsdk, RegisterTableMatchesTheChips) {
  struct Row {
    ChipFamily family;
    uint32_t cap, rssi, freq, mode, rif_enable, mask;
  };
  const Row rows[] = {
      {ChipFamily::VALLEN, 0x5000807C, 0x500060C8, 0x500060CC, 0x500040AC, 0x50003010, 0x1F},
      {ChipFamily::MORVA, 0x40158034, 0x40156130, 0x40156134, 0x401540CC, 0x40153010, 0xFF},
      {ChipFamily::MORVA_20, 0x4015803C, 0x401561CC, 0x401561D0, 0x401540E4, 0x40153010, 0xFF},
      {ChipFamily::TIBRO_1X, 0x40166010, 0x40156238, 0x4015623C, 0x401540F4, 0x40153010, 0xFF},
      {ChipFamily::LUNDRA, 0x40166010, 0x40156238, 0x4015623C, 0x401540F4, 0x40153010, 0xFF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(chip_family_name(r.family));
    EXPECT_EQ(cmsdk_addr(r.family, CAP_VAL), r.cap);
    EXPECT_EQ(cmsdk_addr(r.family, RSSI_VAL), r.rssi);
    EXPECT_EQ(cmsdk_addr(r.family, FREQ_OFFSET), r.freq);
    EXPECT_EQ(cmsdk_addr(r.family, MODE_CNTL), r.mode);
    EXPECT_EQ(cmsdk_addr(r.family, RIF_ENABLE), r.rif_enable);
    EXPECT_EQ(cmsdk_addr(r.family, XOCAP_VAL_MASK), r.mask);
  }
  EXPECT_EQ(cmsdk_addr(ChipFamily::VALLEN, WRPR1), 0x50003000u);
  EXPECT_EQ(cmsdk_addr(ChipFamily::MORVA_20, PSEQ), 0x40158000u);
  EXPECT_EQ(CMSDK_ADDR_BASE[3], CMSDK_ADDR_BASE[4]);
}

TEST(Cmsdk, FamilyWithoutRowFails) {
  EXPECT_THROW(cmsdk_addr(ChipFamily::UNKNOWN, MODE_CNTL), std::out_of_range);
  EXPECT_THROW(cmsdk_addr(static_cast<ChipFamily>(5), MODE_CNTL), std::out_of_range);
  EXPECT_THROW(cmsdk_addr(static_cast<ChipFamily>(-1), MODE_CNTL), std::out_of_range);
}

TEST(ChipFamilies, LabelsAndNamesResolve) {
  EXPECT_EQ(chip_family_from_text("QV-D"), ChipFamily::TIBRO_1X);
  EXPECT_EQ(chip_family_from_text("tibro_1x"), ChipFamily::TIBRO_1X);
  EXPECT_EQ(chip_family_from_text("QV-C (v1 deprecated)"), ChipFamily::MORVA);
  EXPECT_EQ(chip_family_from_text("QV-C"), ChipFamily::MORVA_20);
  EXPECT_EQ(chip_family_from_text("QV-Z"), std::nullopt);
  EXPECT_EQ(chip_family_name(ChipFamily::UNKNOWN), "UNKNOWN");
}

}  // namespace
