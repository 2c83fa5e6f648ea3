// Files entering and leaving the project, and the background metadata and thumbnail tasks.

#include "gui/shell/job_list.h"

#include <stdexcept>
#include <utility>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/shell/job_list_detail.h"
#include "gui/shell/log_panel_model.h"
#include "gui/shell/preview_cache.h"

#include "image/image_meta_probe.h"
#include "image/image_records.h"
#include "image/input_formats.h"
#include "image/pdf_render_worker.h"
#include "image/thumbnail.h"
#include "settings/filename_copies.h"

namespace pelmo {

using job_list_detail::contains;
using job_list_detail::erase_id;
using job_list_detail::kMaxCopies;

namespace {

// Only the last path component counts: a dot followed later by '/' (as in "a.zip/b") is rejected.
// Letters are lowered in ASCII, so "A.ZIP" matches. A trailing dot gives an empty extension and
// false.
bool has_zip_extension(const std::string &path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
    return false;
  }
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return ext == "zip";
}

// Runs inside the task handed to submit_. The size in inches comes from pixels and DPI: a missing
// x DPI becomes 96 and a missing y DPI copies x. For example, 2400 × 1200 px at 300/0 gives 8 × 4
// in. On failure, width_in is −1, which apply_file_load_result treats as unreadable.
FileLoadResult run_metadata_task(const std::string &path) {
  FileLoadResult result;
  try {
    const ImageMeta meta = ImageMetaProbe::probe(path);
    // A zero dimension is thrown so that it takes the same failure path as a probe exception.
    if (meta.width == 0 || meta.height == 0) {
      throw std::runtime_error("Empty image");
    }
    const float x_dpi = meta.dpi_x > 0.0F ? meta.dpi_x : 96.0F;
    const float y_dpi = meta.dpi_y > 0.0F ? meta.dpi_y : x_dpi;
    result.width_in = static_cast<float>(meta.width) / x_dpi;
    result.height_in = static_cast<float>(meta.height) / y_dpi;
    result.dpi = x_dpi;
    result.source_format = static_cast<std::uint8_t>(meta.kind);
  } catch (const std::exception &error) {
    result = FileLoadResult{};
    result.width_in = -1.0F;
    result.dpi = 300.0F;
    result.error = error.what();
  }
  return result;
}

// An exception becomes a Thumbnail whose other fields stay default and whose error carries the
// message.
Thumbnail decode_thumbnail(const std::string &path) {
  try {
    return ThumbGen::decode_scaled(path, 500);
  } catch (const std::exception &error) {
    Thumbnail thumb;
    thumb.error = error.what();
    return thumb;
  }
}

// thumbnail_answer is always set, so apply_file_load_result handles even a failed decode as a
// thumbnail answer. The bitmap is kept only when ok and non-empty, and is moved into shared const
// storage. When the decode did not succeed, the size stays 0.
FileLoadResult thumbnail_result(Thumbnail thumb) {
  FileLoadResult result;
  result.thumbnail_answer = true;
  if (thumb.ok && thumb.bitmap && thumb.bitmap->width > 0 && thumb.bitmap->height > 0) {
    result.bitmap_width_px = thumb.bitmap->width;
    result.bitmap_height_px = thumb.bitmap->height;
    result.bitmap = std::make_shared<const PreviewBitmap>(std::move(*thumb.bitmap));
    result.is_thumbnail = true;
  }
  result.width_in = thumb.ok ? thumb.width_in : 0.0F;
  result.height_in = thumb.ok ? thumb.height_in : 0.0F;
  result.dpi = thumb.dpi;
  result.source_format = static_cast<std::uint8_t>(thumb.kind);
  result.flag2 = thumb.has_alpha ? 1 : 0;
  result.error = thumb.error;
  result.warnings = thumb.notes;
  return result;
}

} // namespace

namespace {

// "Name (*.a;*.b)" with the extensions it matches.
AddFilesFilter named_filter(const std::string &name, std::vector<std::string> extensions) {
  // Builds patterns from the extensions: {"a", "b"} gives "*.a;*.b", so "PDF Files" with {"pdf"}
  // becomes "PDF Files (*.pdf)".
  std::string patterns;
  for (const std::string &extension : extensions) {
    patterns += (patterns.empty() ? "*." : ";*.") + extension;
  }
  return {name + " (" + patterns + ")", std::move(extensions)};
}

} // namespace

const std::vector<AddFilesFilter> &add_files_filters() {
  // Built once on first call; the language makes this static initialisation thread-safe. The order
  // is: images and ZIP, images, PDF, ZIP, then "All Files" with no extensions.
  static const std::vector<AddFilesFilter> filters = [] {
    std::vector<std::string> images;
    for (const InputFormat &format : kInputFormats) {
      images.emplace_back(format.extension);
    }
    std::vector<std::string> archives = images;
    archives.emplace_back("zip");
    return std::vector<AddFilesFilter>{named_filter("Image/Archive Files", std::move(archives)),
                                       named_filter("Image Files", std::move(images)),
                                       named_filter("PDF Files", {"pdf"}),
                                       named_filter("ZIP Archives", {"zip"}),
                                       {"All Files", {}}};
  }();
  return filters;
}

// Keeps order. Drops empty paths silently, and drops non-UTF-8 names with a logged warning.
std::vector<std::string> usable_dropped_paths(const std::vector<std::string> &paths) {
  std::vector<std::string> out;
  for (const std::string &path : paths) {
    if (path.empty()) {
      continue;
    }
    if (!is_valid_utf8(path)) {
      Logger::instance().warn("Dropped file skipped: its name is not UTF-8: ",
                              printable_log_text(path));
      continue;
    }
    out.push_back(path);
  }
  return out;
}

// Holds references only, so the shell, project, port and services must outlive the controller.
JobListController::JobListController(ShellState &shell, ProjectState &project, JobListPort &port,
                                     ProjectServices &services, Submit submit)
    : shell_(shell), project_(project), port_(port), services_(services),
      submit_(std::move(submit)) {}

UiLanguage JobListController::language() const { return current_ui_language(shell_); }

// Keeps the stored status and the shown status in step.
void JobListController::set_status(const std::string &text) {
  shell_.status_text = text;
  port_.set_status_text(text);
}

// The task captures copies of the path and id plus a pointer to the event queue, never the entry,
// so it stays valid if the entry is removed meanwhile. Its answer returns as a FileMetadata event.
// If submit_ is empty or refuses, the failure is logged unless shutdown has begun, and the entry
// stays without metadata.
void JobListController::queue_metadata_task(const FileEntry &entry) {
  UiEventQueue *events = &shell_.events;
  const std::string path = entry.path;
  const std::string id = entry.id;
  const bool queued = submit_ && submit_([events, path, id] {
                        auto result = std::make_unique<FileLoadResult>(run_metadata_task(path));
                        result->id = id;
                        result->path = path;
                        events->post(UiMessage::FileMetadata, std::move(result));
                      });
  if (!queued && !shell_.shutting_down.load()) {
    port_.post_log_line("[FAIL] Cannot queue file load task: " + entry.name);
  }
}

// Each path, including a repeated one, gets a new id and its own entry. Copies change only when
// the name yields a count under the filename-copies setting. A pending hotfolder import is matched
// by absolute path and consumed. The returned ids follow the order of paths.
std::vector<std::string>
JobListController::add_file_entries(const std::vector<std::string> &paths) {
  std::vector<std::string> ids;
  for (const std::string &path : paths) {
    FileEntry entry;
    entry.id = next_entry_id(project_);
    entry.path = path;
    entry.name = file_name_from_path(path);
    if (const std::optional<std::uint32_t> copies = parse_copies_from_file_name(
            entry.name, shell_.rip_settings.filename_copies, 1, kMaxCopies)) {
      entry.copies = static_cast<std::int32_t>(*copies);
    }
    const std::string absolute = absolute_path_utf8(path);
    if (const auto it = project_.pending_hotfolder_imports.find(absolute);
        it != project_.pending_hotfolder_imports.end()) {
      entry.hotfolder_origin = it->second;
      project_.pending_hotfolder_imports.erase(it);
    }
    ids.push_back(entry.id);
    project_.file_entries.push_back(entry);
    // The entry is in the list before its task is queued, so any answer can find it by id.
    queue_metadata_task(entry);
  }
  refresh_job_list(true);
  return ids;
}

// Empty paths are skipped. All images are added in one batch, which means one refresh, before each
// ZIP archive is handed to import_zip_archive in turn.
void JobListController::add_paths(const std::vector<std::string> &paths) {
  std::vector<std::string> images;
  std::vector<std::string> archives;
  for (const std::string &path : paths) {
    if (path.empty()) {
      continue;
    }
    (has_zip_extension(path) ? archives : images).push_back(path);
  }
  if (!images.empty()) {
    add_file_entries(images);
  }
  for (const std::string &archive : archives) {
    services_.import_zip_archive(archive);
  }
}

void JobListController::request_file_thumbnail(FileEntry &entry) {
  // A thumbnail is requested only after metadata is ready and only once: never while one is
  // pending, and never after one was answered.
  if (!entry.metadata_ready || entry.thumbnail_pending || entry.thumbnail_ready) {
    return;
  }
  entry.thumbnail_pending = true;
  UiEventQueue *events = &shell_.events;
  const std::string path = entry.path;
  const std::string id = entry.id;
  PreviewDecode preview;
  preview.path = path;
  preview.decode = [path] { return decode_thumbnail(path); };
  preview.deliver = [events, id](Thumbnail thumb) {
    auto result = std::make_unique<FileLoadResult>(thumbnail_result(std::move(thumb)));
    result->id = id;
    events->post(UiMessage::FileMetadata, std::move(result));
  };
  // takes_turns comes from the file's size and DPI through pdf_preview_takes_turns.
  preview.takes_turns = pdf_preview_takes_turns(path, entry.width_in, entry.height_in, entry.dpi);
  preview.ticket = new_preview_ticket();
  const PreviewTicket ticket = preview.ticket;
  // The ticket is recorded only when submission succeeds, so remove_file_entries can drop a queued
  // decode. On failure, pending is cleared so a later call may try again.
  if (submit_preview_decode(&shell_.pdf_previews, submit_, std::move(preview))) {
    thumbnail_tickets_[id] = ticket;
  } else {
    entry.thumbnail_pending = false;
  }
}

// Every FileMetadata event is reported as handled, even when its payload is not a FileLoadResult.
bool JobListController::handle_event(UiEvent &event) {
  if (event.message != UiMessage::FileMetadata) {
    return false;
  }
  if (auto *result = dynamic_cast<FileLoadResult *>(event.payload.get())) {
    apply_file_load_result(*result);
  }
  return true;
}

// A result whose id is no longer listed only releases PDF pages. Thumbnail answers carry no path,
// so for them let_go_of_unlisted_pages returns at once.
void JobListController::apply_file_load_result(FileLoadResult &result) {
  const std::string id = result.id;
  FileEntry *entry = find_file_entry(project_, id);
  if (entry == nullptr) {
    // Its size was read after it left the list: the page the probe kept is of no use.
    let_go_of_unlisted_pages(result.path);
    return;
  }
  entry->warnings = result.warnings;
  if (!result.warnings.empty()) {
    const std::string text = entry->name + ": " + result.warnings.front();
    port_.post_log_line("[WARN] " + text);
    set_status("Warning: " + text);
  }
  // Only metadata answers reach this branch, because thumbnail_result always sets
  // thumbnail_answer. A negative width removes the entry with reason 3, so its hotfolder source is
  // not finalised. A width of 0 changes nothing but still repaints.
  if (!result.thumbnail_answer && !result.is_thumbnail && !result.bitmap) {
    if (result.width_in < 0.0F) {
      port_.post_log_line("Error reading file: " + result.error);
      remove_file_entries({id}, 3);
    } else if (result.width_in > 0.0F) {
      entry->width_in = result.width_in;
      entry->height_in = result.height_in;
      entry->dpi = result.dpi;
      entry->metadata_ready = true;
      entry->source_format = result.source_format;
      // Each nest holding the file is laid out again with the new size before the thumbnail is
      // requested.
      for (NestEntry &nest : project_.nest_entries) {
        if (contains(nest.member_ids, id)) {
          services_.relayout_nest(project_, nest);
        }
      }
      // The entry is looked up again by id rather than reusing the earlier pointer, and the
      // thumbnail is requested only if it is still listed.
      if (FileEntry *again = find_file_entry(project_, id)) {
        request_file_thumbnail(*again);
      }
    }
  } else {
    // Any answer ends the wait: a failed one leaves the file's size as it is and no bitmap, and
    // the preview shows what it shows for a file without a picture.
    thumbnail_tickets_.erase(id);
    entry->thumbnail_pending = false;
    entry->thumbnail_ready = true;
    if (result.is_thumbnail && result.bitmap) {
      entry->thumbnail = std::move(result.bitmap);
      entry->thumbnail_width_px = result.bitmap_width_px;
      entry->thumbnail_height_px = result.bitmap_height_px;
      // A thumbnail reporting format 0 keeps the format the metadata set.
      if (result.source_format != 0) {
        entry->source_format = result.source_format;
      }
      // Cached previews of the file are dropped, and each nest holding it re-renders its sheets
      // with the new picture.
      services_.forget_file_previews(id);
      for (NestEntry &nest : project_.nest_entries) {
        if (contains(nest.member_ids, id)) {
          services_.render_nest_sheet_bitmaps(nest);
        }
      }
    }
  }
  // Every handled result, whatever its branch, repaints the list and preview and runs hotfolder
  // auto-RIP dispatch.
  port_.repaint_list();
  port_.invalidate_preview(false);
  services_.dispatch_hotfolder_auto_rip();
}

void JobListController::remove_file_entries(const std::set<std::string> &ids, int reason) {
  // Reason 0 is a manual remove and 1 is a successful RIP cleanup; only these finalise hotfolder
  // sources, and only for a non-empty set. Other reasons, such as 3 for an unreadable file, skip
  // this step.
  if ((reason == 0 || reason == 1) && !ids.empty()) {
    services_.finalize_removed_hotfolder_sources(ids, reason == 0 ? "manual remove"
                                                                  : "successful RIP cleanup");
  }
  for (const std::string &id : ids) {
    // A thumbnail still waiting for its turn is not drawn.
    if (const auto ticket = thumbnail_tickets_.find(id); ticket != thumbnail_tickets_.end()) {
      drop_preview(ticket->second);
      thumbnail_tickets_.erase(ticket);
    }
    services_.forget_file_previews(id);
    if (const FileEntry *entry = find_file_entry(project_, id);
        entry != nullptr && entry->hotfolder_origin &&
        !entry->hotfolder_origin->normalized_path.empty()) {
      project_.in_project_hotfolder_sources.erase(entry->hotfolder_origin->normalized_path);
    }
    // The path is read before erase_if, which invalidates entry pointers. Pages are released
    // afterwards, so another entry with the same path still holds them. An unknown id leaves the
    // path empty and releases nothing.
    std::string path;
    if (const FileEntry *entry = find_file_entry(project_, id)) {
      path = entry->path;
    }
    std::erase_if(project_.file_entries, [&](const FileEntry &e) { return e.id == id; });
    let_go_of_unlisted_pages(path);
    for (NestEntry &nest : project_.nest_entries) {
      erase_id(nest.member_ids, id);
    }
    project_.selected_ids.erase(id);
    if (!id.empty() && services_.drop_auto_rip_intents(false, id)) {
      services_.persist_hotfolder_runtime_state();
    }
  }
  // After the per-id work, nests are pruned and all laid out again, managed imports are pruned,
  // and the list refreshes once.
  refresh_nest_membership(true);
  services_.prune_managed_imports("post-remove");
  refresh_job_list(true);
}

// PDF pages are released only when no remaining entry uses the path.
void JobListController::let_go_of_unlisted_pages(const std::string &path) {
  if (path.empty() || !has_pdf_extension(path)) {
    return;
  }
  for (const FileEntry &entry : project_.file_entries) {
    if (entry.path == path) {
      return;
    }
  }
  let_go_of_pdf_pages(path);
}

void JobListController::refresh_job_list(bool update_status) {
  if (update_status) {
    set_status(format_file_count(project_.file_entries.size()));
  }
  // Counts are stored before the header is invalidated, so its repaint shows the new numbers.
  shell_.file_count = project_.file_entries.size();
  shell_.nest_count = project_.nest_entries.size();
  port_.invalidate_sidebar_header();
  repaint_job_list();
  port_.invalidate_preview(true);
}

void JobListController::refresh_nest_membership(bool relayout_all) {
  // Drops ids that are no longer listed from every nest, and optionally lays every nest out again.
  // The selection and current nest are then pruned against the ids that exist, and the rows are
  // marked for rebuilding.
  const std::set<std::string> files = all_file_ids(project_);
  for (NestEntry &nest : project_.nest_entries) {
    std::erase_if(nest.member_ids, [&](const std::string &id) { return files.count(id) == 0; });
  }
  if (relayout_all) {
    for (NestEntry &nest : project_.nest_entries) {
      services_.relayout_nest(project_, nest);
    }
  }
  prune_selection(files, all_nest_ids(project_), project_.selected_ids, project_.current_nest_id);
  project_.rows_dirty = true;
}

void JobListController::remove_nest_entry(const std::string &nest_id) {
  // Sheet bitmaps are freed for every nest with this id before the nests are erased. The selection
  // and current nest are then cleared of it, and the list refreshes without changing the status.
  for (NestEntry &nest : project_.nest_entries) {
    if (nest.id == nest_id) {
      free_nest_sheet_bitmaps(nest);
    }
  }
  std::erase_if(project_.nest_entries, [&](const NestEntry &n) { return n.id == nest_id; });
  services_.forget_nest(nest_id);
  if (project_.current_nest_id == nest_id) {
    project_.current_nest_id.clear();
  }
  project_.selected_ids.erase(nest_id);
  if (!nest_id.empty() && services_.drop_auto_rip_intents(true, nest_id)) {
    services_.persist_hotfolder_runtime_state();
  }
  prune_selection(all_file_ids(project_), all_nest_ids(project_), project_.selected_ids,
                  project_.current_nest_id);
  refresh_job_list(false);
}

} // namespace pelmo
