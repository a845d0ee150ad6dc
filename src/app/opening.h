// The window's start-up run on a thread of its own, so that the window can open and say why it
// is empty while the store waits for another process's migration of the database.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/gui_app.h"
#include "platform/error.h"

namespace bw {

class StartupInBackground {
 public:
  // Starts build_gui_app(db_path, options) on a detached thread, with the waiting notice of
  // the store's opening kept here (and still said on the standard error). Fails when the
  // thread cannot start.
  static Result<StartupInBackground> start(std::string db_path, StartOptions options);

  // Blocks until the start-up has ended or has said that it waits; true when it has ended.
  bool wait_for_end_or_notice();
  // What the opening said while it waits; empty before it said anything.
  std::string notice() const;
  // The start-up's result once it has ended, handed over once; nothing before and after.
  std::optional<Result<std::unique_ptr<GuiApp>>> take_result();

 private:
  struct Shared;
  explicit StartupInBackground(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Shared with the thread, which may outlive this object (a window closed during the wait).
  std::shared_ptr<Shared> shared_;
};

}  // namespace bw
