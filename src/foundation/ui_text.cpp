/*
 * Maps numeric UI string ids to display text in a chosen language, falling back step by step to
 * built-in English wording. Each id is found in a fixed table that pairs it with a key and English
 * text. The key then indexes a per-language map, which is filled once per process from a JSON file
 * in a folder named by an environment variable or in a lang folder beside the executable. The
 * loaded maps live in static tables guarded by one mutex, and the first request for a language
 * triggers its read. Alongside the lookup sit helpers that resolve the System setting from locale
 * variables, parse and name languages, and report whether a language file supplied any text.
 */
#include "foundation/ui_text.h"

#include <array>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "foundation/display_units.h"
#include "foundation/durable_file.h"
#include "foundation/json_text.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace pelmo {
namespace {

// One row of the built-in string table: the numeric id callers pass, the key a language file uses
// for the same string, and the English text used when no file supplies one.
struct UiStringRow {
  std::uint32_t id;
  // Also the JSON member name looked up in every language file; key_index maps it back to the id.
  const char *key;
  // Returned as written, including any '&' inside it.
  const char *english;
};

// Ids in ascending order; ids missing here have no key and no text.
constexpr UiStringRow kUiStrings[] = {
    {0, "CommonOk", "OK"},
    {1, "CommonCancel", "Cancel"},
    {2, "CommonClose", "Close"},
    {3, "CommonUnknown", "<unknown>"},
    {4, "CommonNone", "<none>"},
    {5, "CommonNotChecked", "<not checked>"},
    {6, "MenuFile", "&File"},
    {7, "MenuFileAddImageFiles", "&Add image files..."},
    {8, "MenuFileExit", "E&xit"},
    {9, "MenuColor", "&Color"},
    {10, "MenuColorDraftLinearization", "&Draft Linearization..."},
    {11, "MenuColorLinearization", "&Linearization..."},
    {12, "MenuColorLinearizationWizard", "Linearization &Wizard..."},
    {13, "MenuColorExportLinearization", "Export Linearization..."},
    {14, "MenuColorImportLinearization", "Import Linearization..."},
    {15, "MenuColorExportColorConfig", "Export Color Config..."},
    {16, "MenuColorImportColorConfig", "Import Color Config..."},
    {17, "MenuSettings", "&Settings"},
    {18, "MenuSettingsJobSettings", "&Job Settings..."},
    {19, "MenuSettingsPrinterSettings", "&Printer Settings..."},
    {20, "MenuSettingsPerformance", "RIP &Performance..."},
    {21, "MenuSettingsOutput", "&Output..."},
    {22, "MenuSettingsFilenameCopies", "Filename &Copies..."},
    {23, "MenuSettingsHotFolder", "&Hot Folder..."},
    {24, "MenuSettingsUpdate", "&Update..."},
    {25, "MenuSettingsWhatsNew", "&What's New..."},
    {26, "MenuSettingsLanguage", "&Language / Units..."},
    {28, "MenuSettingsAbout", "&About..."},
    {29, "FilenameCopiesDialogCaption", "Filename Copies"},
    {30, "FilenameCopiesEnable", "Extract copies from filename"},
    {31, "FilenameCopiesMarkersLabel", "Markers:"},
    {32, "FilenameCopiesNewMarkerLabel", "New marker:"},
    {33, "FilenameCopiesAddMarker", "Add marker"},
    {34, "FilenameCopiesRemoveMarker", "Remove marker"},
    {35, "FilenameCopiesPositionLabel", "Number position:"},
    {36, "FilenameCopiesPositionAfterMarker", "After marker: copies 20"},
    {37, "FilenameCopiesPositionBeforeMarker", "Before marker: 20 copies"},
    {38, "FilenameCopiesExamples", "Examples: copies 20, 20 copies"},
    {39, "FilenameCopiesNoMarkers", "No markers yet."},
    {40, "FilenameCopiesStatusHint",
     "Add one marker per row. One non-letter separator is allowed."},
    {41, "FilenameCopiesStatusNeedMarker", "Add at least one marker before enabling extraction."},
    {42, "FilenameCopiesWarningNeedMarker", "Add at least one marker, for example: copies"},
    {43, "FilenameCopiesStatusEnabled", "Filename copies extraction enabled."},
    {44, "FilenameCopiesStatusDisabled", "Filename copies extraction disabled."},
    {45, "FilenameCopiesStatusSaveFailed", "Filename copies settings could not be saved."},
    {53, "LanguageDialogCaption", "Language / Units"},
    {54, "LanguageDialogLabel", "UI language:"},
    {55, "LanguageDialogUnitsLabel", "Display units:"},
    {56, "LanguageSystem", "System default"},
    {57, "LanguageEnglish", "English"},
    {58, "LanguageRussian", "Russian"},
    {59, "LanguageFrench", "French"},
    {60, "LanguageSpanish", "Spanish"},
    {61, "LanguageChinese", "Chinese"},
    {62, "LanguageSaved", "Language setting saved. Reopen dialogs to see updated wording."},
    {63, "UnitsInches", "Inches"},
    {64, "UnitsMillimeters", "Millimeters"},
    {65, "UnitsCentimeters", "Centimeters"},
    {66, "UnitsMeters", "Meters"},
    {67, "OutputDialogCaption", "Output Settings"},
    {68, "OutputUseCustom", "Use custom output folder"},
    {69, "OutputFolderLabel", "Folder:"},
    {70, "OutputBrowseButton", "Browse..."},
    {71, "OutputUnitsLabel", "Display units:"},
    {72, "OutputStatusCustomEnabled", "Custom output folder is enabled."},
    {73, "OutputStatusCustomDisabled", "Using source folder for output."},
    {74, "OutputStatusFolderEmpty", "Select an output folder before saving."},
    {75, "OutputErrorSelectFolder", "Please select an output folder path."},
    {76, "OutputBrowseDialogTitle", "Select Output Folder"},
    {77, "HotFolderDialogCaption", "Hot Folder Settings"},
    {78, "HotFolderEnable", "Enable hot folder"},
    {79, "HotFolderFolderLabel", "Folder:"},
    {80, "HotFolderBrowseButton", "Browse..."},
    {81, "HotFolderIncomingModeLabel", "Incoming files:"},
    {82, "HotFolderIncomingAddToRip", "Add to RIP list"},
    {83, "HotFolderIncomingAddAndAutoRip", "Add and Auto RIP"},
    {84, "HotFolderArchiveModeLabel", "Archives:"},
    {85, "HotFolderArchiveImportToList", "Import extracted files to list"},
    {86, "HotFolderArchiveImportToNewNest", "Import extracted files to new nest"},
    {87, "HotFolderArchiveAutoRip", "Auto RIP imported nest"},
    {88, "HotFolderSuccessHandlingLabel", "After success:"},
    {89, "HotFolderSuccessDeleteSource", "Delete source file"},
    {90, "HotFolderSuccessKeepAndMarkProcessed", "Keep source and mark as processed"},
    {91, "HotFolderScanIntervalLabel", "Scan interval (sec):"},
    {92, "HotFolderSettleSecondsLabel", "Settle time (sec):"},
    {93, "HotFolderAdvancedButton", "Maintenance / Diagnostics..."},
    {94, "HotFolderStatusDefault",
     "Configure Hot Folder import. Advanced controls are in Maintenance / Diagnostics..."},
    {95, "HotFolderValidationFolderEmpty", "Hot Folder is enabled, but folder path is empty."},
    {96, "HotFolderBrowseDialogTitle", "Select Hot Folder"},
    {97, "JobSettingsDialogCaption", "Job Settings"},
    {98, "JobSettingsDefaultHeader", "Default job settings"},
    {99, "JobSettingsButtonConfiguration", "Configuration..."},
    {100, "JobSettingsLabelResolution", "Resolution:"},
    {101, "JobSettingsLabelNestGap", "Nest gap:"},
    {102, "JobSettingsLabelRepeatedFileGap", "Repeated file gap:"},
    {103, "JobSettingsLabelSheetWidth", "Sheet width:"},
    {104, "JobSettingsLabelMaxLength", "Max length:"},
    {105, "JobSettingsLabelMargins", "Margins:"},
    {106, "JobSettingsLabelBoard", "Board:"},
    {107, "JobSettingsLabelHead", "Head:"},
    {108, "JobSettingsBoardHosonOnlySupported", "Hoson"},
    {109, "JobSettingsHeadI3200", "i3200"},
    {110, "JobSettingsHeadI1600Observed", "i1600 (test)"},
    {111, "JobSettingsHeadXP600", "XP600"},
    {112, "JobSettingsLabelEnableIcc", "Enable ICC"},
    {113, "JobSettingsLabelInputRgbIcc", "Input RGB ICC:"},
    {114, "JobSettingsLabelInputCmykIcc", "Input CMYK ICC:"},
    {115, "JobSettingsLabelOutputProfile", "Output profile:"},
    {116, "JobSettingsLabelRenderingMode", "Rendering mode:"},
    {117, "JobSettingsLabelBlackPointCompensation", "Black point compensation"},
    {118, "JobSettingsGroupLayout", "Layout"},
    {119, "JobSettingsGroupWhiteUnderbase", "White underbase"},
    {120, "JobSettingsLabelWhiteChoke", "White choke"},
    {121, "JobSettingsLabelWhiteChokeLevel", "Choke level (0-5):"},
    {122, "JobSettingsLabelWhiteChokeMode", "Choke mode:"},
    {123, "JobSettingsWhiteChokeModeProduction", "Production"},
    {124, "JobSettingsWhiteChokeModeAdaptive", "Adaptive"},
    {125, "JobSettingsLabelWhiteChokeAdaptiveMinWidth", "Adaptive min width:"},
    {126, "JobSettingsHelpWhiteChokeAdaptiveMinWidth", "Thinner white areas are not choked."},
    {127, "JobSettingsLabelWhiteChokeAdaptiveProtectLight", "Protect light colors"},
    {128, "JobSettingsLabelWhiteChokeAdaptiveLightnessThreshold", "Lightness threshold:"},
    {129, "JobSettingsLabelWhiteLimitByInk", "Limit white by ink"},
    {130, "JobSettingsLabelWhiteTotalInkBudget", "Total ink budget %:"},
    {131, "JobSettingsLabelWhiteMax", "Max white %:"},
    {132, "JobSettingsLabelWhiteMin", "Min white %:"},
    {133, "JobSettingsLabelColorResampling", "Color resampling:"},
    {134, "JobSettingsLabelColorResamplingLinearLight", "Resample color in linear light"},
    {135, "JobSettingsLabelWhiteResampling", "White resampling:"},
    {136, "JobSettingsResamplingSmooth", "Smooth"},
    {137, "JobSettingsResamplingHard", "Hard"},
    {138, "JobSettingsPlacementAlignLeft", "Align left"},
    {139, "JobSettingsPlacementCenter", "Center"},
    {140, "JobSettingsPlacementAlignRight", "Align right"},
    {141, "JobSettingsChannelConfigTitle", "Channel Configuration"},
    {142, "JobSettingsChannelConfigResetDefault", "Reset to default"},
    {143, "JobSettingsChannelConfigChannelPrefix", "Channel"},
    {144, "JobSettingsChannelConfigOptionOff", "Off"},
    {145, "SizeEditDialogCaption", "Edit Size"},
    {146, "SizeEditLabelSheetWidth", "Sheet width:"},
    {147, "SizeEditLabelMaxLength", "Max length:"},
    {148, "SizeEditLabelGap", "Gap:"},
    {149, "LogToggleClosed", "Log [+]"},
    {150, "LogToggleOpen", "Log [-]"},
    {151, "SidebarHeaderFiles", "FILES"},
    {152, "SidebarHeaderNests", "NESTS"},
    {153, "ListWordFiles", "files"},
    {154, "ListWordSheets", "sheets"},
    {155, "ListWordUnplaced", "unplaced"},
    {156, "ListPreviewPending", "preview pending..."},
    {157, "ListMetadataLoading", "metadata loading..."},
    {158, "ListUnplaced", "Unplaced"},
    {159, "ListDragTargetRipList", "RIP list"},
    {160, "ListDragTargetNestPrefix", "Nest:"},
    {161, "ListDragOverlayPrefix", "Dragging"},
    {162, "ListDragOverlayItemsWord", "item(s)"},
    {163, "PreviewZoomStatusPrefix", "Preview zoom:"},
    {164, "PreviewFitStatus", "Preview fit to screen."},
    {165, "PreviewUpdating", "Preview updating..."},
    {166, "PreviewSyntheticNotReady", "Synthetic preview is not ready."},
    {167, "PreviewGenerating", "Generating preview..."},
    {168, "PreviewLoadingMetadata", "Loading metadata..."},
    {169, "EmptyStateNoJobsTitle", "No jobs yet"},
    {170, "EmptyStateNoJobsHint",
     "Use File > Add image files or drag and drop artwork into the left panel."},
    {171, "EmptyStateNoNestsTitle", "No nests yet"},
    {172, "EmptyStateNoNestsHint", "Create a nest from the selected files to build sheets."},
    {173, "EmptyStateNoPreviewTitle", "No preview selected"},
    {174, "EmptyStateNoPreviewHint",
     "Select a nest in the sidebar to preview composed sheets."},
    {175, "StatusMoveSelectedToList", "Moved selected files to RIP list."},
    {176, "StatusMoveSelectedToNest", "Moved selected files to nest."},
    {177, "StatusDropTargetInvalid", "Drop target is invalid for selected items."},
    {179, "StatusRipBusy", "Cannot start RIP while another request is active."},
    {180, "UpdateDialogCaption", "Update Status"},
    {181, "UpdateLabelServer", "Update Server:"},
    {182, "UpdateLabelCurrentVersion", "Current version:"},
    {183, "UpdateLabelCurrentBuild", "Current build:"},
    {184, "UpdateLabelLatestVersion", "Latest version:"},
    {185, "UpdateLabelLatestBuild", "Latest build:"},
    {186, "UpdateLabelPolicy", "Update policy:"},
    {187, "UpdateLabelDetails", "Last check details:"},
    {188, "UpdateLabelReleaseNotes", "What's new in the new version:"},
    {189, "UpdateButtonCheckNow", "Check now"},
    {190, "UpdateButtonUpdateNow", "Update now"},
    {191, "UpdateButtonClose", "Close"},
    {192, "UpdateDialogMessageCaption", "Update"},
    {193, "UpdateNotChecked", "Not checked"},
    {194, "UpdateStatusNoUpdate", "No update available."},
    {195, "UpdateStatusOptionalAvailable", "An update is available."},
    {196, "UpdateStatusMandatoryRequired", "A mandatory update is required before RIP."},
    {197, "UpdateStatusMandatoryBuildRequired", "A newer build of this version is required."},
    {198, "UpdateStatusOptionalBuildAvailable", "A newer build of this version is available."},
    {199, "UpdateStatusCheckUnavailable", "Update check unavailable (non-blocking)."},
    {200, "UpdatePolicyMandatoryBlocked", "Mandatory update (RIP blocked)"},
    {201, "UpdatePolicyOptionalAvailable", "Optional update available"},
    {202, "UpdatePolicyCheckUnavailable", "Check unavailable (using current version)"},
    {203, "UpdatePolicyUpToDate", "Up to date"},
    {204, "UpdateDialogCaptionRequired", "Update Required"},
    {205, "UpdateDialogCaptionAvailable", "Update Available"},
    {206, "UpdatePromptCurrent", "Current"},
    {207, "UpdatePromptLatest", "Latest"},
    {208, "UpdatePromptOpenNow", "Open update flow now?"},
    {209, "UpdatePromptNewerBuildRequired", "A newer build of this version is required."},
    {210, "UpdatePromptNewerBuildAvailable", "A newer build of this version is available."},
    {211, "UpdateDetailsCurrent", "Current"},
    {212, "UpdateDetailsLatest", "Latest"},
    {213, "UpdateDetailsPolicy", "Policy"},
    {214, "UpdateDetailsStatus", "Status"},
    {215, "UpdateDetailsLastCheckNotStarted", "Last check: not started."},
    {216, "UpdateDetailsCheckError", "Check error"},
    {217, "UpdateDetailsTransportParseError", "transport/parse error"},
    {218, "UpdateDetailsPayloadReady", "Payload metadata: ready."},
    {219, "UpdateDetailsPayloadIncomplete",
     "Payload metadata: incomplete (download_url/sha256 missing)."},
    {220, "UpdateDetailsPayloadNotNeeded", "Payload metadata: no update package needed."},
    {221, "UpdateDetailsSameVersionNote",
     "Note: same-version rebuild; newer build_id is required."},
    {222, "UpdateErrorRunCheckFirst", "Run update check first."},
    {223, "UpdateErrorMetadataNotReady", "Update metadata is not ready. Run update check first."},
    {224, "UpdateErrorNoUpdateAvailable", "No update is currently available."},
    {225, "UpdateErrorPayloadIncomplete", "Update payload is incomplete."},
    {226, "UpdateErrorResolveExePath", "Cannot resolve current executable path."},
    {227, "UpdateErrorLaunchUpdater", "Cannot launch updater helper."},
    {228, "UpdatePreflightInProgress",
     "Online preflight check is running. Please wait a moment and try again."},
    {229, "UpdateStatusUpdaterStartedClosing", "Updater started. Closing..."},
    {230, "WhatsNewDialogCaption", "What's New"},
    {231, "WhatsNewFallbackTitle", "What's New"},
    {232, "WhatsNewNoNotesTitle", "No release notes"},
    {233, "WhatsNewNoNotesBody", "Release notes are not available for this build."},
    {234, "AboutDialogCaption", "About Pelmo RIP"},
    {235, "AboutDialogTitle", "Pelmo RIP"},
    {236, "AboutDialogLabelVersion", "Version"},
    {237, "AboutDialogLabelBuildId", "Build ID"},
    {238, "AboutDialogLabelChannel", "Channel"},
    {239, "AboutDialogLabelLanguage", "Language"},
    {240, "AboutDialogClose", "Close"},
    {241, "AboutDialogVendorLine", "Film-transfer RIP for CMYK over white."},
};

// Must equal the largest id in kUiStrings: find_row rejects anything above it before scanning, so
// a row added past 241 without raising this value would never be found.
constexpr std::uint32_t kLastStringId = 241;
// Bounds of the language-name rows, LanguageSystem (56) through LanguageChinese (61), which
// ui_text_in_language serves from the built-in table whenever English is asked.
constexpr std::uint32_t kFirstLanguageNameId = 56;
constexpr std::uint32_t kLastLanguageNameId = 61;
// Language files are small; anything larger is not one.
constexpr std::uint64_t kLanguageFileCap = 4 * 1024 * 1024;

// Linear scan over the table. Returns null for ids above kLastStringId and for ids in the gaps,
// such as 27, 46 to 52 and 178, and the public lookups turn those into empty strings.
const UiStringRow *find_row(std::uint32_t id) {
  if (id > kLastStringId) {
    return nullptr;
  }
  for (const UiStringRow &row : kUiStrings) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

// Key-to-id map built on the first call; a function-local static is initialized once even when
// several threads call at the same time. fill_from_file uses it only to test whether a file member
// names a known string.
const std::unordered_map<std::string, std::uint32_t> &key_index() {
  static const std::unordered_map<std::string, std::uint32_t> index = [] {
    std::unordered_map<std::string, std::uint32_t> built;
    for (const UiStringRow &row : kUiStrings) {
      // emplace keeps the first id if two rows ever shared a key.
      built.emplace(row.key, row.id);
    }
    return built;
  }();
  return index;
}

// Loaded texts for one language file, keyed by UiStringRow::key. `loaded` becomes true on the
// first load attempt whether or not the file gave anything.
struct UiLanguageTexts {
  bool loaded = false;
  std::unordered_map<std::string, std::string> texts;
};

// Guards every UiLanguageTexts table: load_ui_language_file holds it while checking and filling,
// and reset_ui_language_files_for_testing while clearing.
std::mutex g_language_mutex;

// One table per language file; System and unknown values use the English one.
UiLanguageTexts &language_texts(UiLanguage language) {
  // Slot 0 holds the en.json texts and is shared by English, System and any other value, so all of
  // those read that one file only once.
  static std::array<UiLanguageTexts, 5> tables;
  switch (language) {
  case UiLanguage::Russian:
    return tables[1];
  case UiLanguage::French:
    return tables[2];
  case UiLanguage::Spanish:
    return tables[3];
  case UiLanguage::Chinese:
    return tables[4];
  default:
    return tables[0];
  }
}

// Matches the slots in language_texts: anything not listed maps to en.json, the file for slot 0.
const char *language_file_name(UiLanguage language) {
  switch (language) {
  case UiLanguage::Russian:
    return "ru.json";
  case UiLanguage::French:
    return "fr.json";
  case UiLanguage::Spanish:
    return "es.json";
  case UiLanguage::Chinese:
    return "zh.json";
  default:
    return "en.json";
  }
}

// Applied to the whole file and again to each text, so one bad value is dropped while the rest of
// the file is kept.
bool acceptable_text(const std::string &text) {
  return is_valid_utf8(text) && !has_mojibake_markers(text);
}

// Folder of the running executable, or empty when the platform gives no program path.
std::string exe_dir() {
  const std::string program = platform::program_path();
  if (program.empty()) {
    return {};
  }
  return std::filesystem::path(program).parent_path().string();
}

// A non-empty PELMO_UI_LANG_DIR wins outright, even if it holds no language files; otherwise the
// lang folder beside the executable is used. An empty result means no folder is known, and
// fill_from_file then reads nothing.
std::string ui_language_dir() {
  const std::string configured =
      platform::environment_value("PELMO_UI_LANG_DIR").value_or(std::string());
  if (!configured.empty()) {
    return configured;
  }
  const std::string program_dir = exe_dir();
  if (program_dir.empty()) {
    return {};
  }
  return (std::filesystem::path(program_dir) / "lang").string();
}

// Fills `texts` from the language's file. A file that is there but gives nothing returns why;
// a missing one is the usual case (only English is built in) and says nothing.
std::string fill_from_file(UiLanguage language,
                           std::unordered_map<std::string, std::string> &texts) {
  const std::string folder = ui_language_dir();
  if (folder.empty()) {
    return {};
  }
  // For example, folder "lang" and French give "lang/fr.json".
  const std::string path = (std::filesystem::path(folder) / language_file_name(language)).string();
  // Builds the warning that load_ui_language_file logs; every rejection of an existing file goes
  // through it.
  const auto dropped = [&path](const std::string &why) {
    return "UI language file '" + path + "' is not used: " + why +
           "; the built-in English texts stand in.";
  };

  std::string bytes;
  std::string error;
  bool not_found = false;
  // Any read failure other than a missing file is reported with the reader's own error text; a
  // file that does not exist returns empty, so nothing is logged.
  if (!read_file_capped(path, kLanguageFileCap, bytes, &error, &not_found)) {
    return not_found ? std::string() : dropped(error);
  }
  // An empty file is reported instead of silently leaving the table empty.
  if (bytes.empty()) {
    return dropped("it is empty");
  }
  // Checked before parsing, so a file with any invalid byte is rejected whole.
  if (!acceptable_text(bytes)) {
    return dropped("it is not valid UTF-8 or holds mis-decoded text");
  }
  nlohmann::json document;
  if (!parse_json_text(bytes, document, &error)) {
    return dropped(error);
  }
  // A top-level array or scalar parses without error but has no name/value pairs to use.
  if (!document.is_object()) {
    return dropped("it is not a JSON object");
  }
  const auto &index = key_index();
  // Members are filtered one by one: non-string values and names that are not keys in kUiStrings
  // are skipped without a warning. A file holding only unknown keys therefore leaves the table
  // empty, and ui_language_installed then reports false.
  for (const auto &[name, value] : document.items()) {
    if (!value.is_string() || index.find(name) == index.end()) {
      continue;
    }
    std::string text = value.get<std::string>();
    // Empty strings are skipped so the fallback chain, which treats empty as missing, still
    // reaches English.
    if (!text.empty() && acceptable_text(text)) {
      texts[name] = std::move(text);
    }
  }
  return {};
}

// Returns the language's table, loading it on the first call only. The flag is set before the fill
// so a failing file is read at most once; concurrent first callers wait on the mutex and then see
// the finished table.
const UiLanguageTexts &load_ui_language_file(UiLanguage language) {
  UiLanguageTexts &table = language_texts(language);
  std::string problem;
  {
    std::lock_guard lock(g_language_mutex);
    if (!table.loaded) {
      // A failed load is not retried while the process runs.
      table.loaded = true;
      // Only what this fill produces is kept in the table.
      table.texts.clear();
      problem = fill_from_file(language, table.texts);
    }
  }
  // Outside the lock: a log sink may look up texts itself.
  if (!problem.empty()) {
    Logger::instance().warn(problem);
  }
  return table;
}

// An empty result means either that the id has no row or that the file gave no text for its key;
// callers treat both as missing.
std::string ui_text_from_language_file(UiLanguage language, std::uint32_t id) {
  const UiLanguageTexts &table = load_ui_language_file(language);
  const UiStringRow *row = find_row(id);
  if (row == nullptr) {
    return {};
  }
  // The map is complete and never changes once its loaded flag was seen under the mutex.
  const auto it = table.texts.find(row->key);
  return it == table.texts.end() ? std::string() : it->second;
}

// Fallback inside one language: the file's text first, then for most languages the built-in
// English row. For English itself the chain is en.json, then the built-in row.
std::string ui_text_in_language(std::uint32_t id, UiLanguage language) {
  // English names of the languages ignore en.json and always come from the built-in table.
  if (language == UiLanguage::English && id >= kFirstLanguageNameId && id <= kLastLanguageNameId) {
    return builtin_english_text(id);
  }
  // ui_text resolves System before calling here, so only a concrete language reaches this read.
  std::string text = ui_text_from_language_file(language, id);
  if (!text.empty()) {
    return text;
  }
  // A missing Russian text goes on to the English file; the others show the built-in wording.
  if (language == UiLanguage::Russian) {
    return {};
  }
  return builtin_english_text(id);
}

// Takes the part before the first '_', '.', '@' or '-' and lowercases it: "ru_RU.UTF-8" gives "ru"
// and Russian, "zh-Hans" gives Chinese, and "C" or "de_DE" give English.
UiLanguage language_from_locale_name(std::string_view name) {
  const std::size_t end = name.find_first_of("_.@-");
  const std::string primary = ascii_lower(std::string(name.substr(0, end)));
  if (primary == "ru") {
    return UiLanguage::Russian;
  }
  if (primary == "fr") {
    return UiLanguage::French;
  }
  if (primary == "es") {
    return UiLanguage::Spanish;
  }
  if (primary == "zh") {
    return UiLanguage::Chinese;
  }
  return UiLanguage::English;
}

} // namespace

// Key the language files use for this id, or empty for an id with no row.
std::string ui_text_key(std::uint32_t id) {
  const UiStringRow *row = find_row(id);
  return row == nullptr ? std::string() : std::string(row->key);
}

// English wording from the table, or empty when the id has no row.
std::string builtin_english_text(std::uint32_t id) {
  const UiStringRow *row = find_row(id);
  return row == nullptr ? std::string() : std::string(row->english);
}

// Keeps values 0 to 5 as they are and replaces any other value with English.
UiLanguage sanitize_ui_language(UiLanguage language) {
  const auto value = static_cast<std::int32_t>(language);
  return value >= 0 && value <= 5 ? language : UiLanguage::English;
}

// An explicit language is returned unchanged; only System consults the environment, and the result
// is never System.
UiLanguage resolve_ui_language(UiLanguage language) {
  if (language != UiLanguage::System) {
    return language;
  }
  // The first non-empty of these names the user's message language; LANGUAGE may list several.
  for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    // find gives npos when there is no colon, so the whole value is kept; "fr:en" keeps "fr".
    std::string value = platform::environment_value(variable).value_or(std::string());
    value = value.substr(0, value.find(':'));
    // An empty variable moves on to the next one; a set but unrecognized value such as "de_DE"
    // stops the search and gives English.
    if (!value.empty()) {
      return language_from_locale_name(value);
    }
  }
  // None of the four variables is set.
  return UiLanguage::English;
}

// Full lookup for display: resolve System, send out-of-range values to English, try the language,
// then English. Returns empty only when the id has no row.
std::string ui_text(std::uint32_t id, UiLanguage language) {
  UiLanguage effective = resolve_ui_language(language);
  const auto value = static_cast<std::int32_t>(effective);
  // Values outside 1 to 5 after resolving use English.
  if (value < 1 || value > 5) {
    effective = UiLanguage::English;
  }
  // For example, id 1 in Russian with ru.json lacking CommonCancel: this call returns empty, so
  // the next step reads en.json and then falls back to the built-in "Cancel".
  std::string text = ui_text_in_language(id, effective);
  if (!text.empty()) {
    return text;
  }
  // For an id that has a row, only Russian can come back empty here; this second pass gives it the
  // English file and then the built-in text.
  if (effective != UiLanguage::English) {
    return ui_text_in_language(id, UiLanguage::English);
  }
  return {};
}

// English counts as installed without any file; any other language only when its file contributed
// at least one known, valid text. Calling this performs the first load and may log a warning.
bool ui_language_installed(UiLanguage language) {
  const UiLanguage effective = sanitize_ui_language(resolve_ui_language(language));
  return effective == UiLanguage::English || !load_ui_language_file(effective).texts.empty();
}

// The language the UI actually shows for a setting: the resolved choice when installed, English
// otherwise. For example, System under LANG=fr_FR with no usable fr.json gives English.
UiLanguage ui_language_in_use(UiLanguage setting) {
  const UiLanguage effective = sanitize_ui_language(resolve_ui_language(setting));
  return ui_language_installed(effective) ? effective : UiLanguage::English;
}

// Picks the row naming `language` (56 to 61; any value not listed falls to 57, English) and
// translates it into `display_language`. For example, Russian shown in French looks up id 58 in
// fr.json.
std::string ui_language_display_name(UiLanguage language, UiLanguage display_language) {
  std::uint32_t id = 57;
  switch (language) {
  case UiLanguage::System:
    id = 56;
    break;
  case UiLanguage::Russian:
    id = 58;
    break;
  case UiLanguage::French:
    id = 59;
    break;
  case UiLanguage::Spanish:
    id = 60;
    break;
  case UiLanguage::Chinese:
    id = 61;
    break;
  default:
    break;
  }
  return ui_text(id, display_language);
}

// Short codes matching the language file names; System and any unlisted value give "system".
std::string ui_language_code(UiLanguage language) {
  switch (language) {
  case UiLanguage::English:
    return "en";
  case UiLanguage::Russian:
    return "ru";
  case UiLanguage::French:
    return "fr";
  case UiLanguage::Spanish:
    return "es";
  case UiLanguage::Chinese:
    return "zh";
  default:
    return "system";
  }
}

// Every selectable setting, with System first.
std::vector<UiLanguage> ui_language_choices() {
  return {UiLanguage::System, UiLanguage::English, UiLanguage::Russian,
          UiLanguage::French, UiLanguage::Spanish, UiLanguage::Chinese};
}

// Compares the token after normalize_units_token with a fixed alias list, accepting several
// spellings per language.
UiLanguage parse_ui_language_token(const std::string &text) {
  struct Alias {
    std::string_view word;
    UiLanguage language;
  };
  static constexpr Alias kAliases[] = {
      {"ru", UiLanguage::Russian},          {"rus", UiLanguage::Russian},
      {"russian", UiLanguage::Russian},     {"rutest", UiLanguage::Russian},
      {"russiantest", UiLanguage::Russian}, {"ruqa", UiLanguage::Russian},
      {"fr", UiLanguage::French},           {"fra", UiLanguage::French},
      {"french", UiLanguage::French},       {"es", UiLanguage::Spanish},
      {"spa", UiLanguage::Spanish},         {"spanish", UiLanguage::Spanish},
      {"zh", UiLanguage::Chinese},          {"zhcn", UiLanguage::Chinese},
      {"chinese", UiLanguage::Chinese},     {"simplifiedchinese", UiLanguage::Chinese},
      {"en", UiLanguage::English},          {"eng", UiLanguage::English},
      {"english", UiLanguage::English},
  };
  const std::string word = normalize_units_token(text);
  for (const Alias &alias : kAliases) {
    if (alias.word == word) {
      return alias.language;
    }
  }
  // System here also means no alias matched; parse_ui_language_setting tells the two apart.
  return UiLanguage::System;
}

// Unlike the token parser, unmatched text becomes English, and only the word "system" after
// normalizing gives System; for example "fr" gives French and "klingon" gives English.
UiLanguage parse_ui_language_setting(const std::string &text) {
  const UiLanguage language = parse_ui_language_token(text);
  if (language != UiLanguage::System) {
    return language;
  }
  return normalize_units_token(text) == "system" ? UiLanguage::System : UiLanguage::English;
}

bool is_public_update_channel() { return normalize_units_token("testers") == "public"; }

// Clears all five slots and their loaded flags under the mutex so the next lookup reads the files
// again; references returned earlier by load_ui_language_file then see the cleared maps.
void reset_ui_language_files_for_testing() {
  std::lock_guard lock(g_language_mutex);
  // These five languages cover slots 0 to 4; System shares slot 0 with English.
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Russian, UiLanguage::French,
                              UiLanguage::Spanish, UiLanguage::Chinese}) {
    UiLanguageTexts &table = language_texts(language);
    table.loaded = false;
    table.texts.clear();
  }
}

// Chooses between two inline strings without any language file: Russian, including System resolved
// to Russian, gets `russian`, and every other language gets `english`.
std::string pick_text(UiLanguage language, std::string_view english, std::string_view russian) {
  return std::string(resolve_ui_language(language) == UiLanguage::Russian ? russian : english);
}

} // namespace pelmo
