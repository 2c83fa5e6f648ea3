#pragma once

// The two single-file caches of the sheet preview: the synthetic sheet of a file's repeated
// copies, and the sharper scaled decode of a single image with its pending request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/thread_pool.h"
#include "gui/shell/preview_bitmaps.h"
#include "gui/shell/ui_event_queue.h"
#include "platform/pdf_worker.h"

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

// Dropped once nobody waits for a preview any more (its file left the list, or another took its
// place): a preview not yet begun is then dropped before it opens anything, and the worker of a
// PDF preview under way is killed, so that its render is not drawn to its end.
using PreviewTicket = std::shared_ptr<platform::PdfWorkerCancel>;
PreviewTicket new_preview_ticket();
void drop_preview(const PreviewTicket &ticket);

// Whether the preview of a file takes its turn in the PDF lane: a PDF page whose preview may need
// much memory (preview_needs_much_memory at its print size), or whose size is not known yet.
bool pdf_preview_takes_turns(const std::string &path, float width_in, float height_in, float dpi);

// One preview to decode.
struct PreviewDecode {
  std::string path;
  std::function<Thumbnail()> decode;
  // Receives the decode's result on the thread that decoded it.
  std::function<void(Thumbnail)> deliver;
  // Renders in the lane, one at a time (pdf_preview_takes_turns); every other preview goes
  // straight to the pool, beside the others.
  bool takes_turns = false;
  // The preview the operator looks at: ahead of the previews waiting in the lane.
  bool ahead = false;
  PreviewTicket ticket;
};

// Submits the decode of a preview. A PDF page that takes turns renders through `pdf_lane` (when
// given), one at a time whatever the pool's size, since each may hold a large document and its
// pictures. A PDF preview cut short by a passing cause is tried once more behind the previews
// waiting where it ran; each that ends without a picture says why in one log line. A preview
// whose ticket is dropped, or whose pool begins to stop (pool_stop_token), is skipped before it
// begins or has its PDF render ended, and then delivers nothing, says nothing and is not tried
// again. False when the task was refused.
bool submit_preview_decode(SerialLane *pdf_lane, const SubmitTask &submit, PreviewDecode preview);

class ImagePreviewCache {
public:
  explicit ImagePreviewCache(ScaledDecoder decoder = {});

  // Starts a decode when neither the cache nor a pending request serves the need, ahead of the
  // list's previews waiting in `pdf_lane` when it takes turns there. A request it replaces is
  // dropped: skipped if it has not begun, its PDF render ended if it has. A file whose decode
  // failed is not asked again until it is dropped. True when a task was submitted.
  bool request(const std::string &file_id, const std::string &path, std::int64_t needed_width,
               UiEventQueue &events, const SubmitTask &submit, SerialLane *pdf_lane = nullptr,
               bool takes_turns = false);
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
  // Clears the pending request, dropping its decode if it has not begun.
  void forget_pending();

  bool pending_ = false;
  std::string pending_file_id_;
  std::int32_t pending_step_ = 0;
  PreviewTicket pending_ticket_;
  bool failed_ = false;
  std::string failed_file_id_;
  std::int32_t failed_step_ = 0;
};

} // namespace pelmo
