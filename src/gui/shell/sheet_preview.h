#pragma once

// The sheet preview pane without a toolkit: what it shows (the sheets of nests, the synthetic
// sheet of a file's copies, a single image, or a hint), where, at which zoom and scroll, as a
// list of drawing steps; its zoom commands, panning and wheel; and the nest bitmaps and the
// two caches it paints from.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/menu_commands.h"
#include "gui/shell/preview_bitmaps.h"
#include "gui/shell/preview_cache.h"
#include "gui/shell/project_model.h"
#include "gui/shell/shell_state.h"
#include "platform/canvas/canvas.h"

namespace pelmo {

struct PreviewView {
  float zoom = 1.0F;
  bool manual_zoom = false;
  std::int32_t pan_x = 0;
  std::int32_t scroll_y = 0;
  bool dragging = false;
  Point drag_start;
  std::int32_t drag_pan_x = 0;
  std::int32_t drag_scroll_y = 0;
};

// The paint's margins inside a client area of cw x ch at a DPI.
struct PreviewPaintArea {
  int left = 0, top = 0, right = 0, bottom = 0;
  int available_width = 0, available_height = 0;
};
PreviewPaintArea preview_paint_area(int client_width, int client_height, int dpi);

// One drawing step of a paint, in client coordinates.
struct PreviewDrawStep {
  enum class Kind { Checkerboard, Bitmap, Frame, Text } kind = Kind::Text;
  Rect rect;
  int cell = 0;        // checkerboard
  SharedBitmap bitmap; // bitmap
  std::string text;
  platform::FontRole role = platform::FontRole::Menu;
  platform::Colour colour{};
  unsigned flags = 0;
};

struct PreviewFrame {
  std::vector<PreviewDrawStep> steps;
  std::int64_t content_height = 0;
};

// What the preview shows, chosen from the project on every paint.
enum class PreviewShows { EmptyState, Message, SyntheticSheet, SingleImage, Nests };

// The window side of the preview.
class PreviewPort {
public:
  virtual ~PreviewPort() = default;
  virtual void set_status_text(const std::string &text) = 0;
  // Paint again; `erase` repaints the background as well.
  virtual void invalidate(bool erase) = 0;
  virtual void set_hand_cursor(bool hand) = 0;
  virtual void capture_pointer(bool on) = 0;
};

// Lays a file's copies out on sheets of their own; false with the operator's text.
using CopiesPlanner = std::function<bool(const FileEntry &file, const JobSettings &settings,
                                         NestingResult &layout, std::string &error)>;

class SheetPreview {
public:
  SheetPreview(ShellState &shell, ProjectState &project, PreviewPort &port, CopiesPlanner planner,
               SubmitTask submit, ScaledDecoder decoder = {});

  // The copies edits that wait for their deferred refresh (the job list's).
  void set_pending_refresh_files(const std::set<std::string> *ids) { pending_refresh_ = ids; }
  void set_client_size(int width, int height);
  bool has_size() const { return width_ > 0 && height_ > 0; }
  int client_width() const { return width_; }
  int client_height() const { return height_; }

  PreviewView &view() { return view_; }
  const PreviewView &view() const { return view_; }
  ImagePreviewCache &image_cache() { return image_cache_; }
  SyntheticPreviewCache &synthetic_cache() { return synthetic_cache_; }

  PreviewShows shows() const;
  // The drawing steps of a paint (renders nest bitmaps and asks for decodes as needed).
  PreviewFrame build_frame();
  // Paints the frame clipped to `clip` (client coordinates).
  void paint(platform::Canvas &canvas, const Rect &clip);

  std::int64_t preview_content_height();
  void clamp_preview_scroll();
  float compute_fit_zoom();
  bool preview_content_area(std::int64_t &width, std::int64_t &height) const;
  PreviewScale scale() const;

  // The preview toolbar's zoom commands; false for other commands.
  bool run_zoom_command(MenuCommand command);
  void preview_zoom_fit();
  void preview_zoom_in();
  void preview_zoom_out();
  // One wheel step; `delta` positive away from the user.
  void on_wheel(int delta);
  // True when panning started.
  bool on_button_down(Point point);
  // True when an offset changed (the window scrolls or repaints).
  bool on_mouse_move(Point point);
  void on_button_up();

  // Nest bitmaps and cache upkeep.
  void render_nest_sheet_bitmaps(NestEntry &nest, bool repaint);
  bool nest_bitmaps_need_refresh(const NestEntry &nest);
  // A file's thumbnail arrived or the file left the list.
  void forget_file_previews(const std::string &file_id);
  // The scaled decode's notice (PreviewBitmap message).
  void on_preview_bitmap(PreviewBitmapNotice &notice);
  void release_all();

private:
  JobSettings effective_settings(const std::optional<JobSettingsOverride> &item) const;
  const FileEntry *single_file() const;
  ThumbnailLookup thumbnails() const;
  void zoom_by(float factor, bool from_wheel);
  std::string units() const { return shell_.rip_settings.display_units; }
  int px(int value) const { return scale_px(value, shell_.screen_dpi); }

  // What one paint shows, with its pictures resolved.
  struct Tile {
    SharedBitmap bitmap;
    std::int64_t width = 0, height = 0; // bitmap pixels
    float sheet_width_in = 0.0F;
    float length_in = 0.0F;
    std::string nest_name;
    int number = 0;
  };
  struct Subject {
    PreviewShows shows = PreviewShows::EmptyState;
    std::string message;
    bool message_in_client = false;
    SharedBitmap picture;
    std::int64_t picture_width = 0, picture_height = 0;
    float width_in = 0.0F;  // sheet or image width
    float length_in = 0.0F; // placed sheet length
    std::string caption;
    std::vector<Tile> tiles;
  };
  Subject resolve();
  PixelSize tile_size(const Tile &tile, std::int64_t aw, std::int64_t ah) const;
  std::int64_t content_height_of(const Subject &subject) const;
  float fit_zoom_of(const Subject &subject) const;

  ShellState &shell_;
  ProjectState &project_;
  PreviewPort &port_;
  CopiesPlanner planner_;
  SubmitTask submit_;
  const std::set<std::string> *pending_refresh_ = nullptr;
  PreviewView view_;
  SyntheticPreviewCache synthetic_cache_;
  ImagePreviewCache image_cache_;
  int width_ = 0;
  int height_ = 0;
};

} // namespace pelmo
