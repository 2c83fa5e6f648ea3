/*
 * Builds the language and display-units dialog in two forms: a JSON page model with its form
 * reader, and a native fallback form run through DialogPort. Both draw language options from
 * ui_language_choices and unit options from the kUnits table, so the two presentations list the
 * same rows in the same order. Values are canonicalised on the way in and out: languages through
 * sanitize_ui_language and units by a round trip through DisplayUnits. The fallback handler reads
 * its input only in init and writes its output only when OK is pressed.
 */
#include "gui/dialogs/app/language_dialog.h"

#include <nlohmann/json.hpp>

#include <array>

#include "foundation/display_units.h"
#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

constexpr int kLanguageLabel = 1121, kLanguageList = 1122, kLanguageOk = 1123,
              kLanguageCancel = 1124, kUnitsLabel = 1125, kUnitsList = 1126;

struct UnitsRow {
  DisplayUnits units;
  UiStringId text;
};
// Row order is the drop-down order, so a selection index from the fallback list maps straight to a
// row here.
constexpr std::array<UnitsRow, 4> kUnits = {{{DisplayUnits::Inches, UiStringId::UnitsInches},
                                             {DisplayUnits::Millimeters, UiStringId::UnitsMillimeters},
                                             {DisplayUnits::Centimeters, UiStringId::UnitsCentimeters},
                                             {DisplayUnits::Meters, UiStringId::UnitsMeters}}};

// Round-trips through the enum, so any input comes back as the canonical token for whatever
// DisplayUnits value display_units_from_token picks.
std::string normal_units(const std::string &token) {
  return display_units_token(display_units_from_token(token));
}

// Holds references to the caller's input and output, so it must not outlive them;
// run_language_fallback keeps all three on one stack frame.
class LanguageFallback final : public FormHandler {
public:
  LanguageFallback(const LanguageDialogValues &input, UiLanguage text_language,
                   LanguageDialogValues &output)
      : input_(input), text_language_(text_language), output_(output) {}

  void init(FormView &view) override {
    std::vector<std::string> names;
    int current = 0;
    // When input_.language is not among the choices, current stays 0 and the first language is
    // preselected.
    const std::vector<UiLanguage> choices = ui_language_choices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
      names.push_back(ui_language_display_name(choices[i], text_language_));
      if (choices[i] == input_.language) {
        current = static_cast<int>(i);
      }
    }
    view.set_items(kLanguageList, names);
    view.set_selection(kLanguageList, current);
    std::vector<std::string> units;
    int unit = 0;
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
      units.push_back(ui_text(kUnits[i].text, text_language_));
      // input_.units is compared without normalising, so a non-canonical token matches no row and
      // leaves Inches, row 0, selected.
      if (display_units_token(kUnits[i].units) == input_.units) {
        unit = static_cast<int>(i);
      }
    }
    view.set_items(kUnitsList, units);
    view.set_selection(kUnitsList, unit);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel) {
      view.end(kLanguageCancel);
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    if (event.id == kLanguageCancel) {
      view.end(kLanguageCancel);
      return;
    }
    if (event.id != kLanguageOk) {
      return;
    }
    const std::vector<UiLanguage> choices = ui_language_choices();
    // A selection outside the list, such as -1 when nothing is chosen, keeps the input language
    // instead of indexing out of range.
    const int language = view.selection(kLanguageList);
    output_.language = language >= 0 && language < static_cast<int>(choices.size())
                           ? choices[static_cast<std::size_t>(language)]
                           : input_.language;
    // For example, selection 2 yields the Centimeters token; an out-of-range selection falls back
    // to "in".
    const int unit = view.selection(kUnitsList);
    output_.units = unit >= 0 && unit < static_cast<int>(kUnits.size())
                        ? display_units_token(kUnits[static_cast<std::size_t>(unit)].units)
                        : "in";
    view.end(kLanguageOk);
  }

private:
  const LanguageDialogValues &input_;
  UiLanguage text_language_;
  LanguageDialogValues &output_;
};

} // namespace

LanguageDialogValues normalize_language_values(UiLanguage language, const std::string &units) {
  return {sanitize_ui_language(language), normal_units(units)};
}

nlohmann::json language_page_model(const LanguageDialogValues &working, UiLanguage text_language) {
  const std::string caption = ui_text(UiStringId::LanguageDialogCaption, text_language);
  nlohmann::json languages = nlohmann::json::array();
  for (UiLanguage choice : ui_language_choices()) {
    languages.push_back({{"value", ui_language_code(choice)},
                         {"label", ui_language_display_name(choice, text_language)}});
  }
  nlohmann::json units = nlohmann::json::array();
  for (const UnitsRow &row : kUnits) {
    units.push_back(
        {{"value", display_units_token(row.units)}, {"label", ui_text(row.text, text_language)}});
  }
  // selectedUnits is copied unchanged, so it matches a unitsOptions value only when working.units
  // is already a canonical token such as normalize_language_values produces.
  return {{"labels",
           {{"windowCaption", caption},
            {"title", caption},
            {"languageLabel", ui_text(UiStringId::LanguageDialogLabel, text_language)},
            {"unitsLabel", ui_text(UiStringId::LanguageDialogUnitsLabel, text_language)},
            {"okText", ui_text(UiStringId::CommonOk, text_language)},
            {"cancelText", ui_text(UiStringId::CommonCancel, text_language)}}},
          {"languageOptions", languages},
          {"unitsOptions", units},
          {"selectedLanguage", ui_language_code(working.language)},
          {"selectedUnits", working.units}};
}

LanguageDialogValues read_language_form(const nlohmann::json &form) {
  LanguageDialogValues values;
  // A missing selectedLanguage reads as an empty token, which the parse and sanitize steps then
  // turn into a valid language.
  values.language = sanitize_ui_language(
      parse_ui_language_token(form_text_or_integer(form, "selectedLanguage", "")));
  values.units = normal_units(form_text_or_integer(form, "selectedUnits", "in"));
  return values;
}

FormLayout language_fallback_layout(UiLanguage text_language) {
  FormLayout layout;
  layout.caption = ui_text(UiStringId::LanguageDialogCaption, text_language);
  // Labels sit at x=10 and both drop-downs at x=92 with width 210, ending at 302 inside the
  // 312-wide form.
  layout.width = 312;
  layout.height = 96;
  add_form_control(layout, kLanguageLabel, FormControlKind::Label, 10, 12, 78, 10,
      ui_text(UiStringId::LanguageDialogLabel, text_language));
  add_form_control(layout, kLanguageList, FormControlKind::DropDown, 92, 10, 210, 14);
  add_form_control(layout, kUnitsLabel, FormControlKind::Label, 10, 42, 78, 10,
      ui_text(UiStringId::LanguageDialogUnitsLabel, text_language));
  add_form_control(layout, kUnitsList, FormControlKind::DropDown, 92, 40, 210, 14);
  add_ok_cancel(layout, kLanguageOk, kLanguageCancel, 176, 64, 60, text_language);
  return layout;
}

bool run_language_fallback(DialogPort &port, const DialogOwner &owner,
                           const LanguageDialogValues &input, UiLanguage text_language,
                           LanguageDialogValues &output) {
  LanguageFallback handler(input, text_language, output);
  // True only when the form ended with kLanguageOk; on cancel the handler never touches output.
  return port.run_form(language_fallback_layout(text_language), handler, owner) == kLanguageOk;
}

} // namespace pelmo
