#pragma once

// The two single-file caches of the sheet preview: the synthetic sheet of a file's repeated
// copies, and the sharper scaled decode of a single image with its pending request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/thread_pool.h"
#include "gui/shell/preview_bitmaps.h"
#include "gui/shell/ui_event_queue.h"

namespace pelmo {

// What identifies the synthetic sheet a cached bitmap shows.
struct SyntheticSheetKey {
  std::string file_id;
  std::int32_t copies = 0;
  float sheet_width_in = 0.0F;
  std::uint64_t layout_hash = 0;
};

class SyntheticPreviewCache {
public:
  // The cached sheet when it shows this key at a step of at least `needed_step`; otherwise the
  // sheet is rendered for `needed_step`, kept when it has a size, and returned (null bitmap
  // when nothing could be rendered).
  RenderedSheet get(const SyntheticSheetKey &key, std::int32_t needed_step,
                    const std::function<RenderedSheet(std::int32_t step)> &render);
  void clear();
  void drop(const std::string &file_id);
  bool valid() const { return valid_; }
  const std::string &file_id() const { return key_.file_id; }
  std::int32_t step() const { return step_; }

private:
  bool serves(const SyntheticSheetKey &key, std::int32_t needed_step) const;

  bool valid_ = false;
  SyntheticSheetKey key_;
  std::int32_t step_ = 0;
  RenderedSheet sheet_;
};

// The answer of a scaled decode for the preview, posted as PreviewBitmap.
struct PreviewBitmapNotice final : UiPayload {
  std::string file_id;
  std::int32_t step = 0;
  bool decoded = false; // a picture came back
  SharedBitmap bitmap;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string error;
};

// Decodes `path` with the shorter side at most `max_side`, never enlarged.
using ScaledDecoder = std::function<Thumbnail(const std::string &path, std::int32_t max_side)>;
using SubmitTask = std::function<bool(std::function<void()>)>;

// Submits the decode of a preview of `path` and hands its result to `deliver` on the thread that
// decoded it. A PDF page renders through `pdf_lane` (when given), one at a time whatever the
// pool's size, since each holds a document and a renderer. One cut short by a passing cause is
// tried once more behind the previews already waiting; each that ends without a picture says why
// in one log line. False when the task was refused.
bool submit_preview_decode(SerialLane *pdf_lane, const SubmitTask &submit, const std::string &path,
                           std::function<Thumbnail()> decode,
                           std::function<void(Thumbnail)> deliver);

class ImagePreviewCache {
public:
  explicit ImagePreviewCache(ScaledDecoder decoder = {});

  // Starts a decode when neither the cache nor a pending request serves the need. A file whose
  // decode failed is not asked again until it is dropped. True when a task was submitted.
  bool request(const std::string &file_id, const std::string &path, std::int64_t needed_width,
               UiEventQueue &events, const SubmitTask &submit, SerialLane *pdf_lane = nullptr);
  // Takes the notice's picture when the file still exists; true when the preview should be
  // painted again.
  bool on_notice(PreviewBitmapNotice &notice, bool file_exists);
  // The cached picture of the file when it serves the need, else null.
  SharedBitmap picture(const std::string &file_id, std::int64_t needed_width) const;

  void clear();
  void drop(const std::string &file_id);

  bool pending() const { return pending_; }
  const std::string &pending_file_id() const { return pending_file_id_; }
  bool failed(const std::string &file_id) const { return failed_ && failed_file_id_ == file_id; }

private:
  ScaledDecoder decoder_;
  bool valid_ = false;
  std::string file_id_;
  std::int32_t step_ = 0;
  SharedBitmap bitmap_;
  bool pending_ = false;
  std::string pending_file_id_;
  std::int32_t pending_step_ = 0;
  bool failed_ = false;
  std::string failed_file_id_;
  std::int32_t failed_step_ = 0;
};

} // namespace pelmo
