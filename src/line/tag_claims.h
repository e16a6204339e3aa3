#pragma once
// The ATE tags the slots of a station have read: a tag is one device's, so a second slot that
// reads it has a device (or a tag) it must not record under that serial, and its result file
// would replace the first device's.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace line {

class TagClaims {
 public:
  // Nothing when `slot` may take the tag (none took it, or this slot did); else why not.
  std::optional<std::string> claim(int slot, const std::string& tag);
  // The slot's tags are free again: its next cycle tests another device.
  void release(int slot);

 private:
  std::mutex mutex_;
  std::map<std::string, int> slot_of_tag_;
};

}  // namespace line
