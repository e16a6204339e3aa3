#pragma once
// Status texts from background threads for a status line: the texts wait in a mailbox under a
// standard mutex (so thread checkers see the hand-over) and the window's thread shows them in
// order when the posted call arrives. The sender never waits for the window.
#include <QObject>
#include <QString>
#include <deque>
#include <mutex>
#include <string>

#include "cs_workers/cs_worker.h"
#include "guitk/widgets/text_var.h"

namespace guitk {

class QueuedStatus : public QObject, public cs_workers::CsStatusSink {
 public:
  explicit QueuedStatus(TextVar& status, QObject* parent = nullptr) : QObject(parent), status_(status) {}
  // Any thread. On the window's thread the text is shown at once.
  void set_status(const std::string& text) override;

 private:
  void show_pending();

  TextVar& status_;
  std::mutex mutex_;
  std::deque<QString> pending_;
};

}  // namespace guitk
