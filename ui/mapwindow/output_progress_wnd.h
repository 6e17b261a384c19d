// Writing an output that is written in place (a device or a pipe) without holding the
// window: `write_in_place_output` writes what the output takes at once, and when some is
// left (a pipe whose reader reads slowly, a slow device) a worker writes the rest while the
// small modal box `OutputProgressWnd` shows how far it got (the file's name, "N of M KB
// written." and a bar) with Cancel. The window goes on painting and answering meanwhile.
// Cancel, Escape or the close cross stop the writing at once (the output fails with
// ECANCELED; the pipe is then closed by its owner, so its reader sees the end); so does the
// end of the program's loop (the viewer being closed): the loop ends, the worker is
// cancelled and joined before the call returns.
//
// Threads: the box and the call live on the user-interface thread; the worker only writes,
// reads the transfer's counters and posts its end to the loop. The box asks for a repaint
// (the window layer's invalidate queues from any thread) as the bytes go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "core/str.h"
#include "platform/output_file.h"
#include "platform/output_transfer.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

class OutputProgressWnd : public SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 450;
  static constexpr float kBarHeight = 20;
  static constexpr float kTextLine = 28;

  OutputProgressWnd(const sunvex::str_t& caption_key, std::string path, platform::OutputTransfer& transfer);
  ~OutputProgressWnd() override;

  void LayoutContent(bool first) override;
  bool DrawElement(int32_t index, int32_t state, uint8_t alpha) override;
  void OnCancel() override;
  void OnInit() override;

  // "Writing “PATH”." and "N of M KB written." (the counters now) in the user's language.
  sunvex::str_t FileText() const;
  sunvex::str_t ProgressText() const;
  platform::OutputTransfer& transfer() { return transfer_; }
  const std::string& path() const { return path_; }
  bool cancelled() const { return transfer_.cancelled(); }

  // Ends the box's loop once, whichever comes first: the worker's end or a cancel (a second
  // end would end the loop outside it).
  void End(int32_t code);

  // The worker's end: posted to the loop (which then ends the box) and marked, so that a
  // waiter knows the loop has the end queued.
  void MarkWorkerEnded();
  // Waits until the worker has ended and posted its end (tests wait on it inside the box's
  // loop, before they let the loop turn).
  void WaitWorkerEnded();
  bool worker_ended();
  // The box's window while it is shown, for the worker's repaints (0 before and after).
  platform::WindowId shown_window() const { return shown_window_.load(); }
  void Hidden() { shown_window_ = 0; }

 private:
  std::string path_;
  platform::OutputTransfer& transfer_;
  Font text_font_;
  RectF bar_rect_ = RectF::EmptyValue();
  std::mutex ended_lock_;
  std::condition_variable ended_changed_;
  bool worker_ended_ = false;
  std::atomic<platform::WindowId> shown_window_{0};
  bool ended_ = false;  // the loop was asked to end (user-interface thread)
};

// Writes `bytes` to `out` (open, written in place) as above, over `parent` with the box
// captioned `caption_key`. True when every byte was written; false when the output failed
// (`out.error()` says why: ECANCELED for a cancel or the end of the program's loop). The
// caller then finishes or aborts `out` itself. Without a window system the bytes are
// written here.
bool write_in_place_output(platform::WindowSystem* system, platform::WindowId parent,
                           const sunvex::str_t& caption_key, const std::string& path, platform::OutputFile& out,
                           std::span<const uint8_t> bytes);

}  // namespace Pexlor::UI
