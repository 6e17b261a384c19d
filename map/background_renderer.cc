#include "map/background_renderer.h"

#include <cmath>

#include "draw/agg_canvas.h"
#include "map/map_object.h"

namespace {

std::unique_ptr<Canvas> new_canvas(const RectF& size) {
  const float w = size.x1 - size.x0, h = size.y1 - size.y0;
  std::unique_ptr<Canvas> canvas(create_canvas(false, w, h, false));
  if (canvas == nullptr) canvas = std::make_unique<Dib32Canvas>(w, h, false);
  return canvas;
}

}  // namespace

BackgroundRenderer::BackgroundRenderer(MapObject* map, const DisplayTransform& view, const RectF& device)
    : map_(map), size_{0, 0, device.x1 - device.x0, device.y1 - device.y0}, drawn_size_(size_),
      rotation_(view.rotation) {
  transform_ = std::make_unique<DisplayTransform>(RectF::EmptyValue(), view.units, view.dpi / 2, 1.0);
  transform_->SetDeviceRect(size_, 1);
  transform_->spatial_reference = view.spatial_reference;
  transform_->SetRotation(view.rotation);
  canvas_ = new_canvas(size_);
  timer_.interval_ms = 200;
  event_subscribe(timer_.tick, make_member_delegate(this, &BackgroundRenderer::OnTimer));
}

BackgroundRenderer::~BackgroundRenderer() {
  timer_.Stop();
  event_unsubscribe(timer_.tick, make_member_delegate(this, &BackgroundRenderer::OnTimer));
  {
    platform::CriticalSectionLock hold(lock_);
    progress_.keep_going = 0;
    quit_.store(true);
  }
  wake_.Set();
  if (thread_ != nullptr) thread_join(*thread_);
}

void BackgroundRenderer::Request(double scale, double x, double y) {
  if (thread_ == nullptr) thread_ = std::make_unique<WorkerThread>(make_member_delegate(this, &BackgroundRenderer::Run));
  progress_.keep_going = 0;
  if (!timer_.running()) timer_.Start();
  {
    platform::CriticalSectionLock hold(lock_);
    scale_ = scale;
    centre_[0] = x;
    centre_[1] = y;
  }
  wake_.Set();
}

void BackgroundRenderer::SetSize(const RectF& rect) {
  platform::CriticalSectionLock hold(lock_);
  const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  if (w == size_.x1 && h == size_.y1) return;
  size_ = RectF{0, 0, w, h};
  progress_.keep_going = 0;
}

void BackgroundRenderer::SetRotation(double degrees) {
  platform::CriticalSectionLock hold(lock_);
  rotation_ = degrees;
}

RectF BackgroundRenderer::size() {
  platform::CriticalSectionLock hold(lock_);
  return size_;
}

// Each wake-up draws once with the latest request: the canvas is replaced when the size
// changed, the transformation takes the size (mode 0), rotation, centre and scale, and the
// map draws on white. An error of the drawing ends that drawing only.
void BackgroundRenderer::Run() {
  for (;;) {
    wake_.Wait();
    if (quit_.load()) return;
    progress_.keep_going = 1;
    Canvas* canvas = nullptr;
    RectF size;
    {
      platform::CriticalSectionLock hold(lock_);
      if (quit_.load()) return;
      size = size_;
      if (!(size == drawn_size_)) {
        drawn_size_ = size;
        transform_->SetDeviceRect(size, 0);
        canvas_ = new_canvas(size);
      }
      if (transform_->rotation != rotation_) transform_->SetRotation(rotation_);
      transform_->SetCentreAndScale(centre_[0], centre_[1], scale_);
      canvas = canvas_.get();
    }
    busy_.store(1);
    canvas->Lock();
    canvas->Clear(0xFFFFFFFF, &size);
    canvas->BeginDraw();
    canvas->Unlock();
    DrawContext ctx{canvas, transform_.get()};
    try {
      if (map_ != nullptr) map_->Draw(kBackgroundDrawFlags, ctx, &progress_);
    } catch (...) {
      // The picture stays as far as it was drawn; the next request draws again.
    }
    canvas->Lock();
    canvas->EndDraw();
    canvas->Unlock();
    busy_.store(0);
    event_raise(done, this);
    // Counted once reported, so whoever sees the count has had the event.
    drawings_.fetch_add(1);
  }
}

void BackgroundRenderer::OnTimer(TimerObject*) {
  if (busy()) event_raise(progress, this);
}

// The picture keeps its aspect ratio: the target's width with the height it implies when
// that fits, else the target's height with the width it implies (both truncated), centred.
void BackgroundRenderer::Paint(Canvas& target, const RectF& rect) {
  platform::CriticalSectionLock hold(lock_);
  Canvas* canvas = canvas_.get();
  Bitmap* bitmap = canvas->GetBitmap();
  if (bitmap == nullptr || bitmap->width <= 0 || bitmap->height == 0) return;
  const float cw = static_cast<float>(bitmap->width), ch = static_cast<float>(std::abs(bitmap->height));
  const float tw = rect.x1 - rect.x0, th = rect.y1 - rect.y0;
  canvas->Lock();
  if (tw == cw && th == ch) {
    target.DrawCanvas(canvas, PointF{0, 0}, rect, false);
  } else {
    float w = tw, h = std::trunc(tw * ch / cw);
    if (h > th) {
      h = th;
      w = std::trunc(th * cw / ch);
    }
    const float x = rect.x0 + std::trunc((tw - w) / 2), y = rect.y0 + std::trunc((th - h) / 2);
    target.SetClipRect(rect);
    target.DrawBitmap(bitmap, RectF{x, y, x + w, y + h}, true, 255);
    target.ResetClip();
  }
  canvas->Unlock();
}
