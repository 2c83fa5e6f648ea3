#include "gui/shell/preview_cache.h"

#include <cmath>
#include <memory>
#include <stop_token>
#include <utility>

#include "foundation/logger.h"
#include "image/image_records.h"
#include "image/thumbnail.h"

namespace pelmo {

bool SyntheticPreviewCache::serves(const SyntheticSheetKey &key, std::int32_t needed_step) const {
  return valid_ && key_.file_id == key.file_id && key_.copies == key.copies &&
         std::fabs(key_.sheet_width_in - key.sheet_width_in) < 0.0001F &&
         key_.layout_hash == key.layout_hash && step_ >= needed_step && sheet_.bitmap &&
         sheet_.width > 0 && sheet_.height > 0;
}

RenderedSheet SyntheticPreviewCache::get(const SyntheticSheetKey &key, std::int32_t needed_step,
                                         const std::function<RenderedSheet(std::int32_t)> &render) {
  if (serves(key, needed_step)) {
    return sheet_;
  }
  RenderedSheet fresh = render ? render(needed_step) : RenderedSheet{};
  if (!fresh.bitmap || fresh.width < 1 || fresh.height < 1) {
    return {};
  }
  // The recorded step is the one asked for: a long sheet renders narrower than its step and
  // must still count as serving it.
  valid_ = true;
  key_ = key;
  step_ = needed_step;
  sheet_ = fresh;
  return fresh;
}

void SyntheticPreviewCache::clear() {
  valid_ = false;
  key_ = {};
  step_ = 0;
  sheet_ = {};
}

void SyntheticPreviewCache::drop(const std::string &file_id) {
  if (valid_ && key_.file_id == file_id) {
    clear();
  }
}

namespace {

std::function<Thumbnail()> decode_of(std::string path, std::int32_t step, ScaledDecoder decoder) {
  return [path = std::move(path), step, decoder = std::move(decoder)] {
    return decoder ? decoder(path, step) : ThumbGen::decode_scaled(path, step);
  };
}

// Posts the decode's answer as a notice (dropped when the queue refuses it).
std::function<void(Thumbnail)> notice_of(std::string file_id, std::int32_t step,
                                         UiEventQueue &events) {
  return [file_id = std::move(file_id), step, &events](Thumbnail result) {
    auto notice = std::make_unique<PreviewBitmapNotice>();
    notice->file_id = file_id;
    notice->step = step;
    if (result.ok && result.bitmap && result.bitmap->width > 0 && result.bitmap->height > 0) {
      notice->decoded = true;
      notice->width = result.bitmap->width;
      notice->height = result.bitmap->height;
      notice->bitmap = std::make_shared<const PreviewBitmap>(std::move(*result.bitmap));
    } else {
      notice->error = result.error;
    }
    events.post(UiMessage::PreviewBitmap, std::move(notice));
  };
}

struct PreviewRun {
  SerialLane *lane = nullptr;
  SubmitTask submit;
  PreviewDecode preview;
  bool retried = false;
};

bool dropped(const PreviewTicket &ticket) { return ticket && ticket->cancelled(); }

void run_preview(const std::shared_ptr<PreviewRun> &run);

// To the lane when the preview takes turns there, else straight to the pool.
bool hand_over(const std::shared_ptr<PreviewRun> &run, bool ahead) {
  auto task = [run] { run_preview(run); };
  if (run->preview.takes_turns && run->lane != nullptr) {
    return run->lane->submit(run->submit, std::move(task), ahead);
  }
  return run->submit(std::move(task));
}

void run_preview(const std::shared_ptr<PreviewRun> &run) {
  PreviewDecode &preview = run->preview;
  // A pool that stops waits for no preview: it drops the ticket as a file leaving the list does.
  const std::stop_callback stopping(pool_stop_token(),
                                    [ticket = preview.ticket] { drop_preview(ticket); });
  if (dropped(preview.ticket)) {
    return; // nobody waits for it: its file is not even opened
  }
  Thumbnail result;
  {
    const platform::PdfWorkerWatch watch(preview.ticket);
    result = preview.decode();
  }
  if (!result.ok && dropped(preview.ticket)) {
    return; // ended because nobody waits for it: nothing to say, nothing to try again
  }
  if (result.ok || !has_pdf_extension(preview.path)) {
    preview.deliver(std::move(result));
    return;
  }
  Logger &log = Logger::instance();
  if (result.cut_short && !run->retried && !dropped(preview.ticket)) {
    run->retried = true;
    // Behind the previews already waiting, so that it has the machine more to itself.
    if (hand_over(run, false)) {
      log.warn("Preview of '", preview.path, "' was cut short (", result.error,
               "); it is drawn once more behind the previews waiting");
      return;
    }
  }
  log.warn("No preview of '", preview.path, "': ", result.error);
  preview.deliver(std::move(result));
}

} // namespace

PreviewTicket new_preview_ticket() { return std::make_shared<platform::PdfWorkerCancel>(); }

void drop_preview(const PreviewTicket &ticket) {
  if (ticket) {
    ticket->cancel();
  }
}

bool pdf_preview_takes_turns(const std::string &path, float width_in, float height_in, float dpi) {
  if (!has_pdf_extension(path)) {
    return false;
  }
  const double width_px = std::round(static_cast<double>(width_in) * dpi);
  const double height_px = std::round(static_cast<double>(height_in) * dpi);
  // A size not known yet, or past any count, takes turns.
  constexpr double kLargest = 4'294'967'295.0;
  if (!(width_px >= 1.0 && height_px >= 1.0 && width_px <= kLargest && height_px <= kLargest)) {
    return true;
  }
  return preview_needs_much_memory(static_cast<std::uint64_t>(width_px),
                                   static_cast<std::uint64_t>(height_px));
}

bool submit_preview_decode(SerialLane *pdf_lane, const SubmitTask &submit, PreviewDecode preview) {
  if (!submit) {
    return false;
  }
  auto run = std::make_shared<PreviewRun>();
  run->lane = pdf_lane;
  run->submit = submit;
  const bool ahead = preview.ahead;
  run->preview = std::move(preview);
  if (!run->preview.ticket) {
    run->preview.ticket = new_preview_ticket(); // for its pool to drop as it stops
  }
  return hand_over(run, ahead);
}

ImagePreviewCache::ImagePreviewCache(ScaledDecoder decoder) : decoder_(std::move(decoder)) {}

bool ImagePreviewCache::request(const std::string &file_id, const std::string &path,
                                std::int64_t needed_width, UiEventQueue &events,
                                const SubmitTask &submit, SerialLane *pdf_lane, bool takes_turns) {
  const std::int32_t step = image_step_for(needed_width);
  if (valid_ && file_id_ == file_id && step_ >= step && bitmap_ && bitmap_->width > 0 &&
      bitmap_->height > 0) {
    return false;
  }
  if (pending_ && pending_file_id_ == file_id && pending_step_ >= step) {
    return false;
  }
  // A file that could not be decoded keeps its thumbnail until it is dropped; asking again on
  // every paint would decode and repaint in a loop.
  if (failed_ && failed_file_id_ == file_id) {
    return false;
  }
  if (valid_ && file_id_ != file_id) {
    valid_ = false;
    file_id_.clear();
    step_ = 0;
    bitmap_.reset();
  }
  forget_pending();
  pending_ = true;
  pending_file_id_ = file_id;
  pending_step_ = step;
  pending_ticket_ = new_preview_ticket();
  PreviewDecode preview;
  preview.path = path;
  preview.decode = decode_of(path, step, decoder_);
  preview.deliver = notice_of(file_id, step, events);
  preview.takes_turns = takes_turns;
  preview.ahead = true;
  preview.ticket = pending_ticket_;
  if (!submit_preview_decode(pdf_lane, submit, std::move(preview))) {
    forget_pending();
    return false;
  }
  return true;
}

void ImagePreviewCache::forget_pending() {
  drop_preview(pending_ticket_);
  pending_ticket_.reset();
  pending_ = false;
  pending_file_id_.clear();
  pending_step_ = 0;
}

bool ImagePreviewCache::on_notice(PreviewBitmapNotice &notice, bool file_exists) {
  if (pending_ && pending_file_id_ == notice.file_id && pending_step_ <= notice.step) {
    // Served: a request still waiting for the same picture is dropped.
    forget_pending();
  }
  if (!file_exists) {
    notice.bitmap.reset();
    return true;
  }
  if (notice.decoded && notice.bitmap && notice.width > 0 && notice.height > 0) {
    valid_ = true;
    file_id_ = notice.file_id;
    step_ = notice.step;
    bitmap_ = std::move(notice.bitmap);
    if (failed_ && failed_file_id_ == notice.file_id) {
      failed_ = false;
    }
  } else {
    failed_ = true;
    failed_file_id_ = notice.file_id;
    failed_step_ = notice.step;
    notice.bitmap.reset();
  }
  return true;
}

SharedBitmap ImagePreviewCache::picture(const std::string &file_id,
                                        std::int64_t needed_width) const {
  if (valid_ && file_id_ == file_id && step_ >= image_step_for(needed_width) && bitmap_ &&
      bitmap_->width > 0 && bitmap_->height > 0) {
    return bitmap_;
  }
  return nullptr;
}

void ImagePreviewCache::clear() {
  valid_ = false;
  file_id_.clear();
  step_ = 0;
  bitmap_.reset();
  forget_pending();
  failed_ = false;
  failed_file_id_.clear();
  failed_step_ = 0;
}

void ImagePreviewCache::drop(const std::string &file_id) {
  if (valid_ && file_id_ == file_id) {
    valid_ = false;
    file_id_.clear();
    step_ = 0;
    bitmap_.reset();
  }
  if (pending_ && pending_file_id_ == file_id) {
    forget_pending();
  }
  if (failed_ && failed_file_id_ == file_id) {
    failed_ = false;
    failed_file_id_.clear();
    failed_step_ = 0;
  }
}

} // namespace pelmo
