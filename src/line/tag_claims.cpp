/*
 * Keeps, under one mutex, which slot first claimed each ATE tag, until that slot releases its
 * tags.
 */
#include "line/tag_claims.h"

namespace line {

std::optional<std::string> TagClaims::claim(int slot, const std::string& tag) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing owner in place; the owning slot's repeat claim passes.
  const auto [owner, taken] = slot_of_tag_.try_emplace(tag, slot);
  if (taken || owner->second == slot) return std::nullopt;
  return "ATE tag " + tag + " is already the tag of slot " + std::to_string(owner->second) + "'s device";
}

void TagClaims::release(int slot) {
  std::lock_guard lock(mutex_);
  std::erase_if(slot_of_tag_, [slot](const auto& entry) { return entry.second == slot; });
}

}  // namespace line
