#pragma once

// The pages of the dialogs: the page table, the archive they are served from under
// "this://app/", reading a page's model back and finding the id behind a click.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gui/shell/page_archive.h"
#include "gui/shell/page_channel.h"

namespace pelmo {

inline constexpr std::string_view kAppUriPrefix = "this://app/";

struct EmbeddedPage {
  std::string_view file;
  std::string_view uri;
};

const std::vector<EmbeddedPage> &embedded_pages();
// Exact, case-sensitive file name; none for empty or unknown names.
std::optional<EmbeddedPage> find_embedded_page(std::string_view file);

// One per program: the archive block and the once-decided outcome of opening it.
class PageHost {
public:
  explicit PageHost(std::string_view archive_block) : block_(archive_block) {}
  bool open_archive(std::string *error = nullptr);
  const PageArchive *archive() { return open_archive() ? &archive_ : nullptr; }

private:
  std::string_view block_;
  std::once_flag once_;
  PageArchive archive_;
  bool ready_ = false;
  std::string failure_;
};

struct ServedResource {
  enum class Outcome { PassThrough, Discard, Served };
  Outcome outcome = Outcome::PassThrough;
  std::string bytes;
  std::string mime_type;
};

// Answers a request for `uri` from the archive (null when it cannot be opened). Addresses not
// under "this://app/" (case matters) pass through; missing, empty or corrupt members are
// discarded. Pure: reads nothing but the archive.
ServedResource serve_app_uri(const PageArchive *archive, std::string_view uri);

// Loads the page by file name; false with the failure text.
bool load_embedded_page(PageHost &host, PageChannel &channel, const std::string &file,
                        std::string *error);

// Interprets the answer of a page's read function: true only for a JSON object. A call not made
// gives "error:" + function + `call_failed`, an empty answer "error:" + function + `empty`, an
// "error:" answer itself, a syntax error "error:json parse failed: " and the parser's message;
// valid JSON that is not an object gives false with no text.
bool read_page_answer(const std::string &function, bool call_made, const std::string &answer,
                      nlohmann::json &model, std::string *error,
                      const std::string &call_failed = "() call failed",
                      const std::string &empty = "() returned empty");
// The same for "getModelJson".
bool read_model_answer(bool call_made, const std::string &answer, nlohmann::json &model,
                       std::string *error);
bool get_model_json(PageChannel &channel, nlohmann::json &model, std::string *error);
void set_page_status(PageChannel &channel, const std::string &text);
void set_page_field_value(PageChannel &channel, const std::string &field, const std::string &text);

// The first non-empty id in the chain, looking at no more than `limit` elements (the element
// itself counts); empty when none. 10 for the linearization dialogs, 8 for the others.
inline constexpr std::size_t kElementIdLimit = 10;
inline constexpr std::size_t kElementIdLimitWide = 8;
std::string find_element_id(const std::vector<std::string> &id_chain, std::size_t limit);

} // namespace pelmo
