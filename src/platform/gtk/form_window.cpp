/*
 * Builds a dialog window with GTK 3 from a list of declared controls, each put at its declared
 * pixel rectangle, and lets callers read and change those controls by id. FormWindow::Impl holds
 * the window, a fixed-position container, one Control record per declared control, the hidden
 * member of each radio group, and the running timers. Static signal handlers receive a Control or
 * the Impl as user data and turn toolkit events into FormWindowCallbacks calls keyed by control
 * id. The setters raise `updating` while they change a control, and the click, toggle, selection
 * and text handlers check it, so changes made in code are not reported back. The usual order is:
 * construct, check valid(), call run() until end(), the window's destruction or the stop test ends
 * it, read the values, then destroy the object, which removes timers, the window and the hidden
 * radios.
 */
#include "platform/gtk/form_window.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>

#include "platform/canvas/cairo_canvas.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"

namespace pelmo::platform {
namespace {

// The CSS in install_form_style and the measurement in dialog_font_metrics both use this family
// and size, so the laid-out font and the measured metrics agree.
constexpr const char *kFontFamily = "DejaVu Sans";
constexpr double kFontPoints = 9.0;

// "&x" marks the access key as the dialogs write it; the toolkit marks it with "_".
std::string with_underline(const std::string &text) {
  // Worked cases: "&Save" becomes "_Save", "a&&b" becomes "a&b", and "x_y" becomes "x__y", so a
  // literal underscore is not read as a mnemonic.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '&' in the last position has no following character, so it falls through and is copied as
    // is.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      out += text[i] == '&' ? "&" : "_" + std::string(1, text[i]);
      continue;
    }
    out += text[i] == '_' ? "__" : std::string(1, text[i]);
  }
  return valid_text(out);
}

// Inverse of the toolkit's mnemonic marking. Each underscore that has a following character is
// dropped and that character is kept, so "_Save" gives "Save" and "__" gives "_". A trailing
// underscore stays, and null gives an empty string.
std::string without_underline(const char *text) {
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '_' && p[1] != '\0') {
      ++p;
    }
    out += *p;
  }
  return out;
}

// The dialog font and tight control paddings, for every form of the process.
void install_form_style(int dpi) {
  // The provider goes to the default screen only once per process. Later calls, even with another
  // dpi, keep the first font size.
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  // Points to pixels, rounded to the nearest pixel: 9 pt at 96 dpi is 9*96/72 = 12, plus 0.5,
  // truncated to 12 px. At 120 dpi it is 15.5, truncated to 15 px.
  const int font_px = static_cast<int>(kFontPoints * dpi / 72.0 + 0.5);
  // Every rule is scoped to the widget named "pelmo-form" and its descendants. The constructor
  // gives each form window that name, so other windows keep the theme's sizes.
  const std::string css =
      "#pelmo-form, #pelmo-form * { font-family: '" + std::string(kFontFamily) +
      "'; font-size: " + std::to_string(font_px) +
      "px; }\n"
      "#pelmo-form button { min-height: 0; min-width: 0; padding: 0 6px; }\n"
      "#pelmo-form entry { min-height: 0; padding: 0 4px; }\n"
      "#pelmo-form combobox button { min-height: 0; padding: 0 4px; }\n"
      "#pelmo-form checkbutton, #pelmo-form radiobutton { min-height: 0; padding: 0; }\n"
      "#pelmo-form list row { min-height: 0; padding: 1px 4px; }\n"
      "#pelmo-form frame > border { border-radius: 0; }\n";
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so dropping this one leaves the style
  // installed.
  g_object_unref(provider);
}

// Maps the declared alignment to the toolkit's 0..1 fraction. Any value other than Centre or Right
// gives left alignment.
float x_align(FormWidgetAlign align) {
  return align == FormWidgetAlign::Centre ? 0.5F : align == FormWidgetAlign::Right ? 1.0F : 0.0F;
}

} // namespace

// Measures the dialog font without a window. It lays out the 52 ASCII letters on a 1x1 image
// surface at the given dpi (96 when dpi is not positive). The average character width is the
// logical width divided by 52, and the line height is the logical height. For example, letters
// spanning 364 px give 7.0.
DialogFontMetrics dialog_font_metrics(int dpi) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t *cr = cairo_create(surface);
  PangoLayout *layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), dpi > 0 ? dpi : 96);
  // The layout caches font metrics, so it has to be told the context's resolution changed before
  // the font is set.
  pango_layout_context_changed(layout);
  PangoFontDescription *font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  // Pango sizes are in units of PANGO_SCALE (1024), so 9 points become 9216.
  pango_font_description_set_size(font, static_cast<gint>(kFontPoints * PANGO_SCALE));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  static constexpr const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  pango_layout_set_text(layout, kLetters, -1);
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  DialogFontMetrics metrics;
  metrics.average_char_width = logical.width / 52.0;
  metrics.line_height = logical.height;
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return metrics;
}

// All state of one form. Controls are held through unique_ptr so each Control keeps its address
// when the vector grows, because signal handlers were connected with raw Control pointers.
struct FormWindow::Impl {
  struct Control {
    // Back-pointer so the static handlers, which receive only the Control, can reach the
    // callbacks, `updating` and the dpi.
    Impl *owner = nullptr;
    FormWidget declared;
    GtkWidget *outer = nullptr; // what sits in the grid
    GtkWidget *inner = nullptr; // the control itself
    // Set only for a multiline edit; text() and set_text test it to tell a text view from a
    // single-line entry.
    GtkTextBuffer *buffer = nullptr;
    GtkWidget *none_radio = nullptr; // a radio group's unseen member: none checked
    bool pointer_inside = false;     // canvases: between enter and leave
    // Own copy of the item strings. text() returns the entry at the selected index from here
    // instead of reading the widget, and set_selection checks its size.
    std::vector<std::string> items;
  };

  FormWindowCallbacks callbacks;
  // Opaque owner handle: passed to set_owner_sensitive and present_owner, and used as the
  // transient parent only when it is a GtkWindow.
  void *owner = nullptr;
  int dpi = 96;
  GtkWidget *window = nullptr;
  // Fixed-position container: each control's outer widget goes at its rectangle's top-left, in
  // pixels.
  GtkWidget *fixed = nullptr;
  std::vector<std::unique_ptr<Control>> controls;
  std::map<int, GtkWidget *> radio_groups; // group number → its unseen member
  // Timer number to GLib source id. start_timer replaces an entry; stop_timer, run's exit and the
  // destructor remove sources.
  std::map<int, guint> timers;
  // Raised by the setters for the length of a change; see the handlers that test it.
  bool updating = false;
  // Set by end() and tested by run's loop.
  bool ended = false;

  // Linear search by declared id. An id of -1 never matches, so such controls cannot be addressed.
  // With duplicate ids, the first declared one is returned.
  Control *find(int id) const {
    for (const auto &control : controls) {
      if (control->declared.id == id && id != -1) {
        return control.get();
      }
    }
    return nullptr;
  }

  // Returning TRUE stops the default destroy, so closing the window only calls cancel, and the
  // callback decides whether to end the form.
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (self->callbacks.cancel) {
      self->callbacks.cancel();
    }
    return TRUE;
  }
  // Keys other than Escape return FALSE and go on to the focused control as usual.
  static gboolean on_key(GtkWidget *, GdkEventKey *event, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    if (event->keyval != GDK_KEY_Escape) {
      return FALSE;
    }
    // An open drop-down list takes its own Escape.
    if (self->callbacks.cancel) {
      self->callbacks.cancel();
    }
    return TRUE;
  }
  // Clearing the pointers makes valid() false, ends run's loop and stops the destructor,
  // set_caption and write_png from touching a destroyed window.
  static void on_destroy(GtkWidget *, gpointer data) {
    auto *self = static_cast<Impl *>(data);
    self->window = nullptr;
    self->fixed = nullptr;
  }

  static void on_clicked(GtkButton *, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (!control->owner->updating && control->owner->callbacks.command) {
      control->owner->callbacks.command(control->declared.id);
    }
  }
  // A check box reports both turning on and turning off.
  static void on_toggled(GtkToggleButton *button, gpointer data) {
    auto *control = static_cast<Control *>(data);
    Impl *self = control->owner;
    if (self->updating || !self->callbacks.command) {
      return;
    }
    // A radio reports the one the operator turned on, not the one turned off with it.
    if (control->declared.kind == FormWidgetKind::Radio && !gtk_toggle_button_get_active(button)) {
      return;
    }
    self->callbacks.command(control->declared.id);
  }
  static void on_combo_changed(GtkComboBox *, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (!control->owner->updating && control->owner->callbacks.selection) {
      control->owner->callbacks.selection(control->declared.id);
    }
  }
  // fill_list runs in add before this signal is connected, so the initial rows are never reported.
  static void on_row_selected(GtkListBox *, GtkListBoxRow *, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (!control->owner->updating && control->owner->callbacks.selection) {
      control->owner->callbacks.selection(control->declared.id);
    }
  }
  // Activation comes from a double-click or Enter on a row, because single-click activation is
  // turned off. It is not filtered by `updating`.
  static void on_row_activated(GtkListBox *, GtkListBoxRow *, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (control->owner->callbacks.double_click) {
      control->owner->callbacks.double_click(control->declared.id);
    }
  }
  // Connected both to a text buffer's and to an entry's "changed" signal, so the first parameter
  // is left untyped to serve either emitter.
  static void on_text_changed(gpointer, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (!control->owner->updating && control->owner->callbacks.text_edited) {
      control->owner->callbacks.text_edited(control->declared.id);
    }
  }
  // A fresh CairoCanvas wraps each draw's context, at the form's dpi. Paint gets the control id
  // and the widget's allocated size, and TRUE ends further handling of the draw.
  static gboolean on_canvas_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (control->owner->callbacks.paint) {
      CairoCanvas canvas(cr, control->owner->dpi);
      control->owner->callbacks.paint(control->declared.id, canvas,
                                      gtk_widget_get_allocated_width(widget),
                                      gtk_widget_get_allocated_height(widget));
    }
    return TRUE;
  }
  // Motion reaches us on the frame clock, crossings at once: a motion left over from before
  // the pointer left is dropped.
  static gboolean on_canvas_enter(GtkWidget *, GdkEventCrossing *, gpointer data) {
    static_cast<Control *>(data)->pointer_inside = true;
    return FALSE;
  }
  // Event coordinates are truncated to whole pixels, relative to the drawing area.
  static gboolean on_canvas_motion(GtkWidget *, GdkEventMotion *event, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (control->pointer_inside && control->owner->callbacks.mouse_move) {
      control->owner->callbacks.mouse_move(control->declared.id, static_cast<int>(event->x),
                                           static_cast<int>(event->y));
    }
    return TRUE;
  }
  // The flag is cleared before mouse_leave, so a motion still queued after this is dropped by
  // on_canvas_motion.
  static gboolean on_canvas_leave(GtkWidget *, GdkEventCrossing *, gpointer data) {
    auto *control = static_cast<Control *>(data);
    control->pointer_inside = false;
    if (control->owner->callbacks.mouse_leave) {
      control->owner->callbacks.mouse_leave(control->declared.id);
    }
    return FALSE;
  }
  // Only a left double-click is forwarded. Single presses and other buttons are consumed with TRUE
  // and reach no callback.
  static gboolean on_canvas_press(GtkWidget *, GdkEventButton *event, gpointer data) {
    auto *control = static_cast<Control *>(data);
    if (event->type == GDK_2BUTTON_PRESS && event->button == 1 &&
        control->owner->callbacks.double_click) {
      control->owner->callbacks.double_click(control->declared.id);
    }
    return TRUE;
  }

  // Wraps a control in an unlabelled frame with the given shadow and returns the frame, which
  // becomes the control's outer widget.
  static GtkWidget *framed(GtkWidget *child, GtkShadowType shadow) {
    GtkWidget *frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), shadow);
    gtk_container_add(GTK_CONTAINER(frame), child);
    return frame;
  }

  // Destroys every row, then appends one left-aligned, end-ellipsized label per item in order. Row
  // index therefore equals index into `items`, which selection(), set_selection and text() rely
  // on.
  void fill_list(Control &control) {
    GtkListBox *list = GTK_LIST_BOX(control.inner);
    GList *rows = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList *row = rows; row != nullptr; row = row->next) {
      gtk_widget_destroy(GTK_WIDGET(row->data));
    }
    g_list_free(rows);
    for (const std::string &item : control.items) {
      GtkWidget *label = gtk_label_new(valid_text(item).c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      // Each label is shown on its own because set_items can refill the list after the form is
      // shown, when no show_all reaches it.
      gtk_widget_show(label);
      gtk_list_box_insert(list, label, -1);
    }
  }

  // As with lists, combo entry index equals index into `items`.
  void fill_combo(Control &control) {
    GtkComboBoxText *combo = GTK_COMBO_BOX_TEXT(control.inner);
    gtk_combo_box_text_remove_all(combo);
    for (const std::string &item : control.items) {
      gtk_combo_box_text_append_text(combo, valid_text(item).c_str());
    }
  }

  // Builds the inner control and, where needed, an outer frame or scroller, sizes both from the
  // rectangle, places the outer one in the fixed container and records the control.
  void add(const FormWidget &declared) {
    auto control = std::make_unique<Control>();
    control->owner = this;
    control->declared = declared;
    control->items = declared.items;
    Control *c = control.get();
    // A rectangle with right <= left or bottom <= top still gets a 1-pixel size request.
    const int width = std::max(1, declared.rect.right - declared.rect.left);
    const int height = std::max(1, declared.rect.bottom - declared.rect.top);
    int request_height = height;
    switch (declared.kind) {
    case FormWidgetKind::Label: {
      c->inner = gtk_label_new(nullptr);
      gtk_label_set_text_with_mnemonic(GTK_LABEL(c->inner), with_underline(declared.text).c_str());
      gtk_label_set_xalign(GTK_LABEL(c->inner), x_align(declared.align));
      gtk_label_set_yalign(GTK_LABEL(c->inner), declared.sunken ? 0.5F : 0.0F);
      gtk_label_set_line_wrap(GTK_LABEL(c->inner), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(c->inner), PANGO_WRAP_WORD_CHAR);
      if (declared.align == FormWidgetAlign::Centre) {
        gtk_label_set_justify(GTK_LABEL(c->inner), GTK_JUSTIFY_CENTER);
      } else if (declared.align == FormWidgetAlign::Right) {
        gtk_label_set_justify(GTK_LABEL(c->inner), GTK_JUSTIFY_RIGHT);
      }
      c->outer = declared.sunken || declared.border ? framed(c->inner, GTK_SHADOW_IN) : c->inner;
      if (declared.sunken || declared.border) {
        gtk_widget_set_margin_start(c->inner, 2);
        gtk_widget_set_margin_end(c->inner, 2);
      }
      break;
    }
    case FormWidgetKind::Group: {
      c->inner = gtk_frame_new(nullptr);
      GtkWidget *title = gtk_label_new(nullptr);
      gtk_label_set_text_with_mnemonic(GTK_LABEL(title), with_underline(declared.text).c_str());
      gtk_frame_set_label_widget(GTK_FRAME(c->inner), title);
      gtk_frame_set_label_align(GTK_FRAME(c->inner), 0.02F, 0.5F);
      gtk_frame_set_shadow_type(GTK_FRAME(c->inner), GTK_SHADOW_ETCHED_IN);
      c->outer = c->inner;
      break;
    }
    case FormWidgetKind::Button:
      c->inner = gtk_button_new_with_mnemonic(with_underline(declared.text).c_str());
      g_signal_connect(c->inner, "clicked", G_CALLBACK(on_clicked), c);
      if (declared.default_button) {
        gtk_widget_set_can_default(c->inner, TRUE);
      }
      c->outer = c->inner;
      break;
    case FormWidgetKind::Check:
      c->inner = gtk_check_button_new_with_mnemonic(with_underline(declared.text).c_str());
      g_signal_connect(c->inner, "toggled", G_CALLBACK(on_toggled), c);
      c->outer = c->inner;
      break;
    case FormWidgetKind::Radio: {
      // The reference creates the map entry on first use. The group's hidden radio is made once
      // and sunk, since it never enters a container; radio_groups owns it until the destructor.
      // Being the group's first member, it starts active, so no visible radio starts checked.
      GtkWidget *&none = radio_groups[declared.group];
      if (none == nullptr) {
        none = gtk_radio_button_new(nullptr);
        g_object_ref_sink(none);
      }
      c->none_radio = none;
      c->inner = gtk_radio_button_new_with_mnemonic_from_widget(
          GTK_RADIO_BUTTON(none), with_underline(declared.text).c_str());
      g_signal_connect(c->inner, "toggled", G_CALLBACK(on_toggled), c);
      c->outer = c->inner;
      break;
    }
    case FormWidgetKind::DropDown:
      c->inner = gtk_combo_box_text_new();
      fill_combo(*c);
      g_signal_connect(c->inner, "changed", G_CALLBACK(on_combo_changed), c);
      c->outer = c->inner;
      request_height = -1; // the rectangle includes the dropped list
      break;
    case FormWidgetKind::Edit:
      if (declared.multiline) {
        c->inner = gtk_text_view_new();
        c->buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->inner));
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(c->inner), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(c->inner), declared.read_only ? FALSE : TRUE);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(c->inner), 3);
        gtk_text_view_set_right_margin(GTK_TEXT_VIEW(c->inner), 3);
        const std::string text = valid_text(declared.text);
        gtk_text_buffer_set_text(c->buffer, text.data(), static_cast<gint>(text.size()));
        // Connected after the initial text is set, so filling the buffer is not reported as an
        // edit.
        g_signal_connect(c->buffer, "changed", G_CALLBACK(on_text_changed), c);
        GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                       GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(scroller), c->inner);
        c->outer = scroller;
      } else {
        c->inner = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(c->inner), valid_text(declared.text).c_str());
        gtk_entry_set_alignment(GTK_ENTRY(c->inner), x_align(declared.align));
        gtk_editable_set_editable(GTK_EDITABLE(c->inner), declared.read_only ? FALSE : TRUE);
        // Enter in a single-line entry activates the window's default button.
        gtk_entry_set_activates_default(GTK_ENTRY(c->inner), TRUE);
        // A one-character minimum keeps the entry's own width request small, so the declared
        // rectangle width governs.
        gtk_entry_set_width_chars(GTK_ENTRY(c->inner), 1);
        g_signal_connect(c->inner, "changed", G_CALLBACK(on_text_changed), c);
        c->outer = c->inner;
      }
      break;
    case FormWidgetKind::List: {
      c->inner = gtk_list_box_new();
      gtk_list_box_set_selection_mode(GTK_LIST_BOX(c->inner), GTK_SELECTION_SINGLE);
      // A single click only selects; the row-activated handler therefore sees double-clicks and
      // Enter.
      gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(c->inner), FALSE);
      fill_list(*c);
      g_signal_connect(c->inner, "row-selected", G_CALLBACK(on_row_selected), c);
      g_signal_connect(c->inner, "row-activated", G_CALLBACK(on_row_activated), c);
      GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                     GTK_POLICY_ALWAYS);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(scroller), c->inner);
      c->outer = scroller;
      break;
    }
    case FormWidgetKind::Canvas:
      c->inner = gtk_drawing_area_new();
      // A drawing area receives pointer and button events only when they are requested here.
      gtk_widget_add_events(c->inner, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
      g_signal_connect(c->inner, "enter-notify-event", G_CALLBACK(on_canvas_enter), c);
      g_signal_connect(c->inner, "draw", G_CALLBACK(on_canvas_draw), c);
      g_signal_connect(c->inner, "motion-notify-event", G_CALLBACK(on_canvas_motion), c);
      g_signal_connect(c->inner, "leave-notify-event", G_CALLBACK(on_canvas_leave), c);
      g_signal_connect(c->inner, "button-press-event", G_CALLBACK(on_canvas_press), c);
      c->outer = declared.sunken || declared.border ? framed(c->inner, GTK_SHADOW_IN) : c->inner;
      break;
    }
    // The outer widget takes the declared size, except that a drop-down keeps its natural height
    // because of request_height -1.
    gtk_widget_set_size_request(c->outer, width, request_height);
    // Inside a frame, the inner widget is asked for 4 px less each way: a 100x30 rectangle gives a
    // 96x26 inner request. Edit and List scrollers size their content themselves.
    if (c->outer != c->inner && declared.kind != FormWidgetKind::Edit &&
        declared.kind != FormWidgetKind::List) {
      gtk_widget_set_size_request(c->inner, std::max(1, width - 4), std::max(1, height - 4));
    }
    if (declared.kind == FormWidgetKind::DropDown) {
      // Centred on the first line of its rectangle's top, as a closed drop-down list sits.
      gtk_widget_set_valign(c->outer, GTK_ALIGN_START);
    }
    // The fixed container places widgets by pixel offset, so the rectangle's left and top are used
    // as given.
    gtk_fixed_put(GTK_FIXED(fixed), c->outer, declared.rect.left, declared.rect.top);
    gtk_widget_set_sensitive(c->outer, declared.enabled ? TRUE : FALSE);
    // Shown first and then hidden if declared invisible. no_show_all afterwards stops a later
    // show_all on the window from revealing hidden controls; set_visible lifts it for its own
    // change.
    gtk_widget_show_all(c->outer);
    if (!declared.visible) {
      gtk_widget_hide(c->outer);
    }
    gtk_widget_set_no_show_all(c->outer, TRUE);
    if (declared.kind == FormWidgetKind::Button && declared.default_button) {
      // Made the window's default, so Enter in an entry with activates_default presses it.
      gtk_window_set_default(GTK_WINDOW(window), c->inner);
    }
    controls.push_back(std::move(control));
  }
};

// Callbacks and dpi are stored even when the toolkit is not started. Then no window or controls
// exist: valid() is false, run returns at once and every id lookup fails.
FormWindow::FormWindow(void *owner, const std::string &caption, int width, int height, int dpi,
                       const CanvasRect &work_area, const std::vector<FormWidget> &widgets,
                       FormWindowCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl &d = *impl_;
  d.callbacks = std::move(callbacks);
  d.owner = owner;
  d.dpi = dpi > 0 ? dpi : 96;
  if (!toolkit_started()) {
    return;
  }
  install_form_style(d.dpi);
  // The name matches the CSS selectors installed above.
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(d.window, "pelmo-form");
  gtk_window_set_title(GTK_WINDOW(d.window), valid_text(caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(d.window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(d.window), TRUE);
  // The owner is an opaque pointer, so only an actual GtkWindow becomes the transient parent and
  // makes the form modal.
  if (owner != nullptr && GTK_IS_WINDOW(owner)) {
    gtk_window_set_transient_for(GTK_WINDOW(d.window), GTK_WINDOW(owner));
    gtk_window_set_modal(GTK_WINDOW(d.window), TRUE);
  }
  // The client area lies below the caption bar.
  const int outer_height = height + add_caption_bar(d.window);
  // Centred over the owner, else in the work area; kept inside the work area.
  int x = work_area.left + (work_area.right - work_area.left - width) / 2;
  // Work-area centring first; replaced below when the owner is realized.
  int y = work_area.top + (work_area.bottom - work_area.top - outer_height) / 2;
  // Only a realized owner has a GdkWindow whose screen origin can be read.
  if (owner != nullptr && GTK_IS_WINDOW(owner) && gtk_widget_get_window(GTK_WIDGET(owner))) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(owner)), &ox, &oy);
    const int ow = gtk_widget_get_allocated_width(GTK_WIDGET(owner));
    const int oh = gtk_widget_get_allocated_height(GTK_WIDGET(owner));
    // Example: an owner at (100, 50) sized 800x600 and a 300-pixel-wide form with outer height 230
    // give x = 100 + 250 = 350 and y = 50 + 185 = 235.
    x = ox + (ow - width) / 2;
    y = oy + (oh - outer_height) / 2;
  }
  // min before max means a form larger than the work area is pinned to its left or top edge. For
  // example, width 1200 in a 0..1024 area gives min(x, -176), then max(0, ...) = 0.
  x = std::max(work_area.left, std::min(x, work_area.right - width));
  y = std::max(work_area.top, std::min(y, work_area.bottom - outer_height));
  gtk_window_move(GTK_WINDOW(d.window), x, y);
  d.fixed = gtk_fixed_new();
  // Sets the client area to width x height; the window adds its caption bar around it.
  gtk_widget_set_size_request(d.fixed, width, height);
  gtk_container_add(GTK_CONTAINER(d.window), d.fixed);
  for (const FormWidget &widget : widgets) {
    d.add(widget);
  }
  // &d stays valid for the handlers' lifetime because the Impl lives on the heap behind impl_
  // until the destructor destroys the window.
  g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::on_delete), &d);
  g_signal_connect(d.window, "key-press-event", G_CALLBACK(Impl::on_key), &d);
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::on_destroy), &d);
  // Only the content is shown here; run() shows the window itself.
  gtk_widget_show(d.fixed);
}

// Timers go first so no tick reaches the Impl during teardown. Destroying the window fires
// on_destroy. The hidden radios are destroyed last and the sunk reference released.
FormWindow::~FormWindow() {
  for (const auto &[timer, source] : impl_->timers) {
    g_source_remove(source);
  }
  impl_->timers.clear();
  if (impl_->window != nullptr) {
    gtk_widget_destroy(impl_->window);
  }
  for (const auto &[group, none] : impl_->radio_groups) {
    gtk_widget_destroy(none);
    g_object_unref(none);
  }
}

bool FormWindow::valid() const { return impl_->window != nullptr; }

// Disables the owner, shows the form and runs the event loop in slices of at most 200 ms, checking
// `stop` between slices. The loop ends on end(), on the window's destruction or when `stop`
// returns true. The window is then only hidden, so values can still be read after run returns, and
// the owner is re-enabled and brought forward.
void FormWindow::run(const std::function<bool()> &stop) {
  Impl &d = *impl_;
  if (d.window == nullptr) {
    return;
  }
  set_owner_sensitive(d.owner, false);
  gtk_widget_show(d.window);
  gtk_window_present(GTK_WINDOW(d.window));
  while (!d.ended && d.window != nullptr) {
    if (stop && stop()) {
      break;
    }
    run_loop_until([&] { return d.ended || d.window == nullptr; }, std::chrono::milliseconds(200));
  }
  // Timers stop with the loop, so no timer callback fires after run returns.
  for (const auto &[timer, source] : d.timers) {
    g_source_remove(source);
  }
  d.timers.clear();
  if (d.window != nullptr) {
    gtk_widget_hide(d.window);
  }
  set_owner_sensitive(d.owner, true);
  present_owner(d.owner);
}

// Only sets the flag; run's wait sees it on its next check.
void FormWindow::end() { impl_->ended = true; }
bool FormWindow::ended() const { return impl_->ended; }

// Labels, group titles and buttons return their text without mnemonic underscores. Edits return
// the widget's text. Drop-downs and lists return the stored item at the current selection, or an
// empty string when nothing valid is selected. Canvases and unknown ids give an empty string.
std::string FormWindow::text(int id) const {
  const Impl::Control *c = impl_->find(id);
  if (c == nullptr) {
    return {};
  }
  switch (c->declared.kind) {
  case FormWidgetKind::Label:
    return without_underline(gtk_label_get_label(GTK_LABEL(c->inner)));
  case FormWidgetKind::Group: {
    GtkWidget *title = gtk_frame_get_label_widget(GTK_FRAME(c->inner));
    return title != nullptr ? without_underline(gtk_label_get_label(GTK_LABEL(title)))
                            : std::string();
  }
  case FormWidgetKind::Button:
  case FormWidgetKind::Check:
  case FormWidgetKind::Radio:
    return without_underline(gtk_button_get_label(GTK_BUTTON(c->inner)));
  case FormWidgetKind::Edit:
    if (c->buffer != nullptr) {
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_bounds(c->buffer, &start, &end);
      // FALSE leaves out hidden characters; the returned copy is freed just below.
      gchar *text = gtk_text_buffer_get_text(c->buffer, &start, &end, FALSE);
      std::string out(text != nullptr ? text : "");
      g_free(text);
      return out;
    }
    return gtk_entry_get_text(GTK_ENTRY(c->inner));
  case FormWidgetKind::DropDown:
  case FormWidgetKind::List: {
    const int index = selection(id);
    return index >= 0 && static_cast<std::size_t>(index) < c->items.size()
               ? c->items[static_cast<std::size_t>(index)]
               : std::string();
  }
  case FormWidgetKind::Canvas:
    break;
  }
  return {};
}

// With `updating` raised, no text_edited callback fires for this change. Drop-downs, lists and
// canvases are left unchanged; their items go through set_items.
void FormWindow::set_text(int id, const std::string &text) {
  Impl::Control *c = impl_->find(id);
  if (c == nullptr) {
    return;
  }
  impl_->updating = true;
  switch (c->declared.kind) {
  case FormWidgetKind::Label:
    gtk_label_set_text_with_mnemonic(GTK_LABEL(c->inner), with_underline(text).c_str());
    break;
  case FormWidgetKind::Group:
    if (GtkWidget *title = gtk_frame_get_label_widget(GTK_FRAME(c->inner))) {
      gtk_label_set_text_with_mnemonic(GTK_LABEL(title), with_underline(text).c_str());
    }
    break;
  case FormWidgetKind::Button:
  case FormWidgetKind::Check:
  case FormWidgetKind::Radio:
    gtk_button_set_label(GTK_BUTTON(c->inner), with_underline(text).c_str());
    // Without this, the "_" that with_underline inserts would be shown instead of marking the
    // access key.
    gtk_button_set_use_underline(GTK_BUTTON(c->inner), TRUE);
    break;
  case FormWidgetKind::Edit:
    if (c->buffer != nullptr) {
      const std::string valid = valid_text(text);
      gtk_text_buffer_set_text(c->buffer, valid.data(), static_cast<gint>(valid.size()));
    } else {
      gtk_entry_set_text(GTK_ENTRY(c->inner), valid_text(text).c_str());
    }
    break;
  case FormWidgetKind::DropDown:
  case FormWidgetKind::List:
  case FormWidgetKind::Canvas:
    break;
  }
  impl_->updating = false;
}

bool FormWindow::checked(int id) const {
  const Impl::Control *c = impl_->find(id);
  return c != nullptr &&
         (c->declared.kind == FormWidgetKind::Check || c->declared.kind == FormWidgetKind::Radio) &&
         gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->inner));
}

// A radio cannot be turned off directly, so turning one off activates the group's hidden member
// instead, leaving no visible radio checked. A radio that is already off is left alone, and
// `updating` keeps on_toggled silent.
void FormWindow::set_checked(int id, bool on) {
  Impl::Control *c = impl_->find(id);
  if (c == nullptr ||
      (c->declared.kind != FormWidgetKind::Check && c->declared.kind != FormWidgetKind::Radio)) {
    return;
  }
  impl_->updating = true;
  if (c->declared.kind == FormWidgetKind::Radio && !on) {
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->inner))) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->none_radio), TRUE);
    }
  } else {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->inner), on ? TRUE : FALSE);
  }
  impl_->updating = false;
}

// The copy is stored for any kind, but only drop-downs and lists rebuild their widget from it.
void FormWindow::set_items(int id, const std::vector<std::string> &items) {
  Impl::Control *c = impl_->find(id);
  if (c == nullptr) {
    return;
  }
  impl_->updating = true;
  c->items = items;
  if (c->declared.kind == FormWidgetKind::DropDown) {
    impl_->fill_combo(*c);
  } else if (c->declared.kind == FormWidgetKind::List) {
    impl_->fill_list(*c);
  }
  impl_->updating = false;
}

// Returns -1 for an unknown id, for a kind without a selection, or when nothing is selected.
int FormWindow::selection(int id) const {
  const Impl::Control *c = impl_->find(id);
  if (c == nullptr) {
    return -1;
  }
  if (c->declared.kind == FormWidgetKind::DropDown) {
    return gtk_combo_box_get_active(GTK_COMBO_BOX(c->inner));
  }
  if (c->declared.kind == FormWidgetKind::List) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(GTK_LIST_BOX(c->inner));
    return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
  }
  return -1;
}

void FormWindow::set_selection(int id, int index) {
  Impl::Control *c = impl_->find(id);
  if (c == nullptr) {
    return;
  }
  impl_->updating = true;
  // Any index outside the stored items, -1 included, clears the selection.
  const bool in_range = index >= 0 && static_cast<std::size_t>(index) < c->items.size();
  if (c->declared.kind == FormWidgetKind::DropDown) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(c->inner), in_range ? index : -1);
  } else if (c->declared.kind == FormWidgetKind::List) {
    GtkListBoxRow *row =
        in_range ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(c->inner), index) : nullptr;
    gtk_list_box_select_row(GTK_LIST_BOX(c->inner), row);
  }
  impl_->updating = false;
}

bool FormWindow::enabled(int id) const {
  const Impl::Control *c = impl_->find(id);
  // Sensitivity is read from the outer widget, which set_enabled and add also set.
  return c != nullptr && gtk_widget_get_sensitive(c->outer);
}

void FormWindow::set_enabled(int id, bool on) {
  if (Impl::Control *c = impl_->find(id)) {
    gtk_widget_set_sensitive(c->outer, on ? TRUE : FALSE);
  }
}

bool FormWindow::visible(int id) const {
  const Impl::Control *c = impl_->find(id);
  // Reports the widget's own visible flag, which stays true while the form window itself is
  // hidden.
  return c != nullptr && gtk_widget_get_visible(c->outer);
}

void FormWindow::set_visible(int id, bool on) {
  if (Impl::Control *c = impl_->find(id)) {
    // no_show_all is lifted so show_all also reaches a frame's or scroller's content, then
    // restored as add left it.
    gtk_widget_set_no_show_all(c->outer, FALSE);
    if (on) {
      gtk_widget_show_all(c->outer);
    } else {
      gtk_widget_hide(c->outer);
    }
    gtk_widget_set_no_show_all(c->outer, TRUE);
  }
}

void FormWindow::set_caption(const std::string &text) {
  if (impl_->window != nullptr) {
    gtk_window_set_title(GTK_WINDOW(impl_->window), valid_text(text).c_str());
  }
}

void FormWindow::focus(int id) {
  if (Impl::Control *c = impl_->find(id)) {
    // Focus goes to the inner control, so a multiline edit or list takes it rather than its
    // scroller.
    gtk_widget_grab_focus(c->inner);
  }
}

void FormWindow::redraw(int id) {
  if (Impl::Control *c = impl_->find(id)) {
    // Only queues the draw; on_canvas_draw paints on the next frame.
    gtk_widget_queue_draw(c->inner);
  }
}

// Restarts the numbered timer. The period is at least 1 ms, so 0 becomes 1. The heap Tick travels
// with the source and is freed by the destroy notify whenever the source is removed. The tick
// returns CONTINUE, so it repeats until stop_timer, the end of run or the destructor.
void FormWindow::start_timer(int timer, std::chrono::milliseconds period) {
  stop_timer(timer);
  struct Tick {
    Impl *impl;
    int timer;
  };
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(1, period.count())),
      [](gpointer data) -> gboolean {
        const auto *tick = static_cast<Tick *>(data);
        if (tick->impl->callbacks.timer) {
          tick->impl->callbacks.timer(tick->timer);
        }
        return G_SOURCE_CONTINUE;
      },
      new Tick{impl_.get(), timer}, [](gpointer data) { delete static_cast<Tick *>(data); });
  impl_->timers[timer] = source;
}

// Removing the source also frees its Tick; an unknown timer number does nothing.
void FormWindow::stop_timer(int timer) {
  const auto found = impl_->timers.find(timer);
  if (found != impl_->timers.end()) {
    g_source_remove(found->second);
    impl_->timers.erase(found);
  }
}

// The GtkWindow as an untyped pointer, or null when no window exists or it was destroyed.
void *FormWindow::window_handle() const { return impl_->window; }

// Adds the fixed container's offset within its GdkWindow to that window's screen origin, giving
// the screen position of the client area's top-left. It returns false before the form is realized.
bool FormWindow::screen_position(int &x, int &y) const {
  GdkWindow *gdk = impl_->fixed != nullptr ? gtk_widget_get_window(impl_->fixed) : nullptr;
  if (gdk == nullptr) {
    return false;
  }
  gdk_window_get_origin(gdk, &x, &y);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(impl_->fixed, &allocation);
  x += allocation.x;
  y += allocation.y;
  return true;
}

bool FormWindow::write_png(const std::string &path) {
  if (impl_->window == nullptr) {
    return false;
  }
  // Handles at most 100 pending events without blocking, so queued layout and drawing reach the
  // window before capture while an endless event stream cannot hang the call.
  for (int i = 0; i < 100 && gtk_events_pending(); ++i) {
    gtk_main_iteration_do(FALSE);
  }
  return write_window_png(impl_->window, path);
}

} // namespace pelmo::platform
