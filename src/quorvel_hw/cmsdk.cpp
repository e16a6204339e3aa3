#include "quorvel_hw/cmsdk.h"

#include <stdexcept>
#include <string>

// Uses the enum values directly as the row and column of the address table; UNKNOWN (255) fails
// the row check and throws.
uint32_t cmsdk_addr(ChipFamily family, CmsdkModuleIdx index) {
  const int row = static_cast<int>(family);
  const int column = static_cast<int>(index);
  if (row < 0 || row >= CMSDK_FAMILY_COUNT)
    throw std::out_of_range("no register map for chip family " + std::to_string(row));
  if (column < 0 || column >= CMSDK_MODULE_COUNT)
    throw std::out_of_range("no register map entry " + std::to_string(column));
  return CMSDK_ADDR_BASE[row][column];
}
