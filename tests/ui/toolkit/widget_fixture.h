// Shared pieces of the widget tests: a widget that reports a chosen preferred size and logs
// what it is asked to paint and which mouse input reached it, and a host whose back buffer
// is a recording canvas (text measured at 6 pixels per unit), so that layouts with text
// come out the same on every machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"
#include "ui/toolkit/widget.h"
#include "ui/toolkit/widget_host.h"

namespace widget_test {

using Pexlor::UI::Widget;
using Pexlor::UI::WidgetHost;

inline std::string rect_text(const RectF& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%g,%g,%g,%g)", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

// What every probe widget of one test appends to.
struct ProbeLog {
  std::vector<std::string> lines;
  int deleted = 0;
};

class ProbeWidget : public Widget {
 public:
  ProbeWidget(ProbeLog* log, std::string name, RectF rect = RectF::EmptyValue(), PointF preferred = {0, 0})
      : Widget(rect), preferred_(preferred), log_(log), name_(std::move(name)) {}
  ~ProbeWidget() override { ++log_->deleted; }

  PointF GetPreferredSize() override {
    const PointF from_children = Widget::GetPreferredSize();
    return {std::max(preferred_.x, from_children.x), std::max(preferred_.y, from_children.y)};
  }
  void Paint(RectF area) override { log_->lines.push_back(name_ + " paint " + rect_text(area)); }
  bool OnMouseDown(PointF p, int32_t button) override {
    if (Widget::OnMouseDown(p, button)) return true;
    char buf[64];
    std::snprintf(buf, sizeof buf, " down (%g,%g) %d", p.x, p.y, button);
    log_->lines.push_back(name_ + buf);
    return takes_input;
  }
  bool OnMouseMove(PointF p, int32_t buttons, uint8_t control, uint8_t shift) override {
    if (Widget::OnMouseMove(p, buttons, control, shift)) return true;
    log_->lines.push_back(name_ + " move");
    return takes_input;
  }

  // Claims that `Paint` stores every pixel of the widget (the host need not clear or keep
  // what lies under it).
  void set_opaque(bool on) { paints_opaque_ = on ? 1 : 0; }

  bool takes_input = true;
  PointF preferred_;

 private:
  ProbeLog* log_;
  std::string name_;
};

// A host of `size` at `position` whose back buffers are recording canvases; `buffers`
// lists every buffer made, newest last (the host owns them).
struct RecordingHost {
  explicit RecordingHost(PointF size, PointF position = {0, 0})
      : host(position, size, [this](float w, float h) {
          auto* c = new RecordingCanvas(w, h);
          buffers.push_back(c);
          sizes.push_back({w, h});
          return c;
        }) {}
  RecordingCanvas* buffer() { return buffers.back(); }

  std::vector<RecordingCanvas*> buffers;
  std::vector<PointF> sizes;
  WidgetHost host;
};

}  // namespace widget_test
