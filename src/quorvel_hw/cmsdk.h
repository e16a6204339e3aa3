/*
 * Per-chip-family table of register addresses and the crystal capacitance mask, built at compile
 * time and read through cmsdk_addr. A family's six block addresses are its peripheral base plus a
 * shared block offset, and each single register is a fixed offset from one of those blocks or from
 * a clock-reset base. The rows of CMSDK_ADDR_BASE follow ChipFamily values 0 to 4 and the columns
 * follow CmsdkModuleIdx, so a change to either enum needs the same change to the table.
 */
#pragma once
// Radio and power-management register addresses per chip family.
#include <array>
#include <cstdint>

#include "quorvel_hw/co_bt_defines.h"

// These are column positions in each CmsdkRow: the order must match the order of entries in
// SONDEL_CMSDK_ROW, and the count must stay CMSDK_MODULE_COUNT.
enum class CmsdkModuleIdx : int {
  WRPR1 = 0,
  RIF = 1,
  RADIO = 2,
  MDM = 3,
  PMU = 4,
  PSEQ = 5,
  CAP_VAL = 6,
  RSSI_VAL = 7,
  FREQ_OFFSET = 8,
  MODE_CNTL = 9,
  RIF_ENABLE = 10,
  XOCAP_VAL_MASK = 11,
};

// Peripheral bases.
inline constexpr uint32_t CMSDK_SONDEL_BASE_VALLEN = 0x50000000;
// MORVA, TIBRO_20 and LUNDRA share this base value, so their block addresses come out equal.
inline constexpr uint32_t CMSDK_SONDEL_BASE_MORVA = 0x40150000;
inline constexpr uint32_t CMSDK_SONDEL_BASE_TIBRO_20 = 0x40150000;
inline constexpr uint32_t CMSDK_SONDEL_BASE_LUNDRA = 0x40150000;
// These bases are used only for the CAP_VAL register of TIBRO_20 and LUNDRA.
inline constexpr uint32_t CMSDK_CLKRSTGEN_NONSECURE_BASE_TIBRO_10 = 0x40166000;
inline constexpr uint32_t CMSDK_CLKRSTGEN_NONSECURE_BASE_LUNDRA = 0x40166000;

// Block offsets from a peripheral base.
inline constexpr uint32_t CMSDK_WRPR1_OFFSET = 0x3000;
inline constexpr uint32_t CMSDK_RIF_OFFSET = 0x4000;
inline constexpr uint32_t CMSDK_RADIO_OFFSET = 0x5000;
inline constexpr uint32_t CMSDK_MDM_OFFSET = 0x6000;
inline constexpr uint32_t CMSDK_PMU_OFFSET = 0x7000;
inline constexpr uint32_t CMSDK_PSEQ_OFFSET = 0x8000;

// Defines one family's six block addresses from its base; for example, CMSDK_MDM_BASE_LUNDRA =
// 0x40150000 + 0x6000 = 0x40156000.
#define SONDEL_CMSDK_BLOCKS(FAMILY, BASE)                                          \
  inline constexpr uint32_t CMSDK_WRPR1_BASE_##FAMILY = (BASE) + CMSDK_WRPR1_OFFSET; \
  inline constexpr uint32_t CMSDK_RIF_BASE_##FAMILY = (BASE) + CMSDK_RIF_OFFSET;     \
  inline constexpr uint32_t CMSDK_RADIO_BASE_##FAMILY = (BASE) + CMSDK_RADIO_OFFSET; \
  inline constexpr uint32_t CMSDK_MDM_BASE_##FAMILY = (BASE) + CMSDK_MDM_OFFSET;     \
  inline constexpr uint32_t CMSDK_PMU_BASE_##FAMILY = (BASE) + CMSDK_PMU_OFFSET;     \
  inline constexpr uint32_t CMSDK_PSEQ_BASE_##FAMILY = (BASE) + CMSDK_PSEQ_OFFSET;

// MORVA_20 has no base constant of its own and takes its blocks from the MORVA base.
SONDEL_CMSDK_BLOCKS(VALLEN, CMSDK_SONDEL_BASE_VALLEN)
SONDEL_CMSDK_BLOCKS(MORVA, CMSDK_SONDEL_BASE_MORVA)
SONDEL_CMSDK_BLOCKS(MORVA_20, CMSDK_SONDEL_BASE_MORVA)
SONDEL_CMSDK_BLOCKS(TIBRO_20, CMSDK_SONDEL_BASE_TIBRO_20)
SONDEL_CMSDK_BLOCKS(LUNDRA, CMSDK_SONDEL_BASE_LUNDRA)
#undef SONDEL_CMSDK_BLOCKS

inline constexpr uint32_t CMSDK_CAP_VAL_VALLEN = CMSDK_PSEQ_BASE_VALLEN + 0x7C;
// CAP_VAL lies in the PSEQ block on VALLEN and on both MORVA variants, but in the clock-reset
// block on TIBRO_20 and LUNDRA.
inline constexpr uint32_t CMSDK_CAP_VAL_MORVA = CMSDK_PSEQ_BASE_MORVA + 0x34;
inline constexpr uint32_t CMSDK_CAP_VAL_MORVA_20 = CMSDK_PSEQ_BASE_MORVA_20 + 0x3C;
inline constexpr uint32_t CMSDK_CAP_VAL_TIBRO_20 = CMSDK_CLKRSTGEN_NONSECURE_BASE_TIBRO_10 + 0x10;
inline constexpr uint32_t CMSDK_CAP_VAL_LUNDRA = CMSDK_CLKRSTGEN_NONSECURE_BASE_LUNDRA + 0x10;

// RSSI is read from the modem block; on LUNDRA, 0x40156000 + 0x238 gives 0x40156238, which puts
// its frequency offset at 0x4015623C.
inline constexpr uint32_t CMSDK_RSSI_VAL_VALLEN = CMSDK_MDM_BASE_VALLEN + 0xC8;
inline constexpr uint32_t CMSDK_RSSI_VAL_MORVA = CMSDK_MDM_BASE_MORVA + 0x130;
inline constexpr uint32_t CMSDK_RSSI_VAL_MORVA_20 = CMSDK_MDM_BASE_MORVA_20 + 0x1CC;
inline constexpr uint32_t CMSDK_RSSI_VAL_TIBRO_20 = CMSDK_MDM_BASE_TIBRO_20 + 0x238;
inline constexpr uint32_t CMSDK_RSSI_VAL_LUNDRA = CMSDK_MDM_BASE_LUNDRA + 0x238;

// The frequency offset is the word after RSSI in every family.
inline constexpr uint32_t CMSDK_FREQ_OFFSET_VALLEN = CMSDK_RSSI_VAL_VALLEN + 4;
inline constexpr uint32_t CMSDK_FREQ_OFFSET_MORVA = CMSDK_RSSI_VAL_MORVA + 4;
inline constexpr uint32_t CMSDK_FREQ_OFFSET_MORVA_20 = CMSDK_RSSI_VAL_MORVA_20 + 4;
inline constexpr uint32_t CMSDK_FREQ_OFFSET_TIBRO_20 = CMSDK_RSSI_VAL_TIBRO_20 + 4;
inline constexpr uint32_t CMSDK_FREQ_OFFSET_LUNDRA = CMSDK_RSSI_VAL_LUNDRA + 4;

inline constexpr uint32_t CMSDK_MODE_CNTL_VALLEN = CMSDK_RIF_BASE_VALLEN + 0xAC;
inline constexpr uint32_t CMSDK_MODE_CNTL_MORVA = CMSDK_RIF_BASE_MORVA + 0xCC;
inline constexpr uint32_t CMSDK_MODE_CNTL_MORVA_20 = CMSDK_RIF_BASE_MORVA_20 + 0xE4;
inline constexpr uint32_t CMSDK_MODE_CNTL_TIBRO_20 = CMSDK_RIF_BASE_TIBRO_20 + 0xF4;
inline constexpr uint32_t CMSDK_MODE_CNTL_LUNDRA = CMSDK_RIF_BASE_LUNDRA + 0xF4;

// RIF_ENABLE sits at offset 0x10 in the WRPR1 block for every family.
inline constexpr uint32_t CMSDK_RIF_ENABLE_VALLEN = CMSDK_WRPR1_BASE_VALLEN + 0x10;
inline constexpr uint32_t CMSDK_RIF_ENABLE_MORVA = CMSDK_WRPR1_BASE_MORVA + 0x10;
inline constexpr uint32_t CMSDK_RIF_ENABLE_MORVA_20 = CMSDK_WRPR1_BASE_MORVA_20 + 0x10;
inline constexpr uint32_t CMSDK_RIF_ENABLE_TIBRO_20 = CMSDK_WRPR1_BASE_TIBRO_20 + 0x10;
inline constexpr uint32_t CMSDK_RIF_ENABLE_LUNDRA = CMSDK_WRPR1_BASE_LUNDRA + 0x10;

// These are bit masks, not addresses, even though cmsdk_addr returns them from the same table.
inline constexpr uint32_t CMSDK_XOCAP_MASK_VALLEN = 0x1F;  // 5-bit capacitance value
inline constexpr uint32_t CMSDK_XOCAP_MASK_MORVA = 0xFF;
inline constexpr uint32_t CMSDK_XOCAP_MASK_MORVA_20 = 0xFF;
inline constexpr uint32_t CMSDK_XOCAP_MASK_TIBRO_20 = 0xFF;
inline constexpr uint32_t CMSDK_XOCAP_MASK_LUNDRA = 0xFF;

// Both counts must equal the number of CmsdkModuleIdx entries and of table rows, since cmsdk_addr
// checks indices against them.
inline constexpr int CMSDK_MODULE_COUNT = 12;
inline constexpr int CMSDK_FAMILY_COUNT = 5;
using CmsdkRow = std::array<uint32_t, CMSDK_MODULE_COUNT>;

// F names the family whose block bases fill the first six entries and CAP the family for the
// remaining six, so one row can mix the two.
#define SONDEL_CMSDK_ROW(F, CAP)                                                              \
  CmsdkRow {                                                                                  \
    CMSDK_WRPR1_BASE_##F, CMSDK_RIF_BASE_##F, CMSDK_RADIO_BASE_##F, CMSDK_MDM_BASE_##F,       \
        CMSDK_PMU_BASE_##F, CMSDK_PSEQ_BASE_##F, CMSDK_CAP_VAL_##CAP, CMSDK_RSSI_VAL_##CAP,    \
        CMSDK_FREQ_OFFSET_##CAP, CMSDK_MODE_CNTL_##CAP, CMSDK_RIF_ENABLE_##CAP,                \
        CMSDK_XOCAP_MASK_##CAP                                                                 \
  }

// Row 2 (MORVA_20) takes MORVA's blocks with its own registers; row 3, which TIBRO_1X reaches,
// holds the TIBRO_20 entries.
inline constexpr std::array<CmsdkRow, CMSDK_FAMILY_COUNT> CMSDK_ADDR_BASE{
    SONDEL_CMSDK_ROW(VALLEN, VALLEN),  SONDEL_CMSDK_ROW(MORVA, MORVA),
    SONDEL_CMSDK_ROW(MORVA, MORVA_20), SONDEL_CMSDK_ROW(TIBRO_20, TIBRO_20),
    SONDEL_CMSDK_ROW(LUNDRA, LUNDRA),
};
#undef SONDEL_CMSDK_ROW

// Throws std::out_of_range for UNKNOWN or any family without a row.
uint32_t cmsdk_addr(ChipFamily family, CmsdkModuleIdx index);
