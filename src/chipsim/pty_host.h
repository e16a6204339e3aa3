#pragma once
// A pseudo-terminal with a stable symbolic link pointing at its slave side, so a host can open
// the chip by one name across unplug and replug. Used by one thread at a time.
#include <string>

namespace chipsim {

class PtyHost {
 public:
  explicit PtyHost(std::string link_path);
  ~PtyHost();
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  // Creates a new pseudo-terminal and points the link at it. Throws std::runtime_error when the
  // terminal cannot be made or the link path is taken by something that is not a link.
  void open();
  // Drops both ends (a host holding the port then gets I/O errors) and removes the link.
  void close();
  bool is_open() const { return master_ >= 0; }
  int master_fd() const { return master_; }
  const std::string& link_path() const { return link_path_; }
  const std::string& device_path() const { return device_path_; }

 private:
  void link_to_device();
  std::string link_path_;
  std::string device_path_;
  int master_ = -1;
  // The chip keeps the slave open itself so the master never reads EIO while no host has the
  // port open, and so the raw mode it sets stays in force for the next host.
  int slave_ = -1;
};

}  // namespace chipsim
