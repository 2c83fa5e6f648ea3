#include "gui/shell/page_host.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace pelmo {
namespace {

void set_host_error(std::string *out, std::string text) {
  if (out != nullptr) {
    *out = std::move(text);
  }
}

#define PELMO_PAGE(name)                                                                           \
  EmbeddedPage { name, "this://app/" name }

std::string mime_type_for(std::string_view name) {
  // The suffix test is case-sensitive, so a name ending .HTML falls to the octet-stream default.
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) {
    return "text/html";
  }
  if (ends_with(".png")) {
    return "image/png";
  }
  if (ends_with(".ico")) {
    return "image/x-icon";
  }
  if (ends_with(".css")) {
    return "text/css";
  }
  if (ends_with(".js")) {
    return "text/javascript";
  }
  return "application/octet-stream";
}

} // namespace

const std::vector<EmbeddedPage> &embedded_pages() {
  static const std::vector<EmbeddedPage> kPages = {
      PELMO_PAGE("about_dialog.html"),
      PELMO_PAGE("draft_linearization.html"),
      PELMO_PAGE("edit_size.html"),
      PELMO_PAGE("filename_copies_settings.html"),
      PELMO_PAGE("hotfolder_settings.html"),
      PELMO_PAGE("job_settings_default.html"),
      PELMO_PAGE("language_settings.html"),
      PELMO_PAGE("linearization_main.html"),
      PELMO_PAGE("linearization_wizard.html"),
      PELMO_PAGE("output_settings.html"),
      PELMO_PAGE("performance_settings.html"),
      PELMO_PAGE("printer_settings.html"),
      PELMO_PAGE("update_settings.html"),
      PELMO_PAGE("whats_new_dialog.html"),
  };
  return kPages;
}

#undef PELMO_PAGE

std::optional<EmbeddedPage> find_embedded_page(std::string_view file) {
  if (file.empty()) {
    return std::nullopt;
  }
  for (const EmbeddedPage &page : embedded_pages()) {
    if (page.file == file) {
      return page;
    }
  }
  return std::nullopt;
}

bool PageHost::open_archive(std::string *error) {
  // call_once runs the checks only for the first caller. Later calls, from any thread, reuse
  // ready_ and failure_, so a failed open is never tried again.
  std::call_once(once_, [this] {
    if (block_.data() == nullptr || block_.empty()) {
      failure_ = "Generated Sciter asset archive is empty.";
    } else if (block_.size() > std::numeric_limits<std::uint32_t>::max()) {
      failure_ = "Generated Sciter asset archive is too large for Sciter archive API.";
    } else if (!archive_.open(block_)) {
      failure_ = "Sciter archive open failed for generated GUI asset bundle.";
    } else {
      ready_ = true;
    }
  });
  if (!ready_) {
    set_host_error(error, failure_);
  }
  return ready_;
}

ServedResource serve_app_uri(const PageArchive *archive, std::string_view uri) {
  ServedResource out;
  // Only the exact lowercase prefix is claimed; every other address passes through.
  if (uri.substr(0, kAppUriPrefix.size()) != kAppUriPrefix) {
    return out;
  }
  // From here on a request is never passed through, and any failure discards it.
  out.outcome = ServedResource::Outcome::Discard;
  if (archive == nullptr) {
    return out;
  }
  std::string_view member = uri.substr(kAppUriPrefix.size());
  if (member.substr(0, 2) == "//") {
    member.remove_prefix(2);
  }
  std::string bytes;
  if (member.empty() || !archive->read_member(member, bytes) || bytes.empty()) {
    return out;
  }
  out.outcome = ServedResource::Outcome::Served;
  out.mime_type = mime_type_for(member);
  out.bytes = std::move(bytes);
  return out;
}

bool load_embedded_page(PageHost &host, PageChannel &channel, const std::string &file,
                        std::string *error) {
  // error is cleared first, so a success leaves it empty.
  set_host_error(error, "");
  if (file.empty()) {
    set_host_error(error, "Embedded HTML asset name is empty.");
    return false;
  }
  const std::optional<EmbeddedPage> page = find_embedded_page(file);
  if (!page) {
    set_host_error(error, "Embedded HTML asset is not registered: " + file);
    return false;
  }
  if (page->uri.empty()) {
    set_host_error(error, "Embedded HTML asset is missing a canonical this://app URL: " + file);
    return false;
  }
  std::string archive_error;
  if (!host.open_archive(&archive_error)) {
    set_host_error(error, "Embedded Sciter archive could not be prepared for asset " + file + ": " +
                        archive_error);
    return false;
  }
  std::string bytes;
  const PageArchive *archive = host.archive();
  // The bytes are read only to prove that the member exists and is non-empty; the page itself is
  // then loaded by URI, not from these bytes.
  if (archive == nullptr || !archive->read_member(page->file, bytes) || bytes.empty()) {
    set_host_error(error, "Embedded HTML asset is missing from the packaged Sciter archive: " + file);
    return false;
  }
  // load_uri gets no error pointer, so none of its own detail is kept; the message names the URI
  // instead.
  if (!channel.load_uri(std::string(page->uri), nullptr)) {
    set_host_error(error, "SciterLoadFile returned false for embedded asset " + file +
                        "; base_url=" + std::string(page->uri));
    return false;
  }
  return true;
}

bool read_page_answer(const std::string &function, bool call_made, const std::string &answer,
                      nlohmann::json &model, std::string *error, const std::string &call_failed,
                      const std::string &empty) {
  set_host_error(error, "");
  if (!call_made) {
    set_host_error(error, "error:" + function + call_failed);
    return false;
  }
  if (answer.empty()) {
    set_host_error(error, "error:" + function + empty);
    return false;
  }
  // A page reports its own failure as text starting with error:, and that text is passed on
  // unchanged.
  if (answer.size() >= 6 && answer.compare(0, 6, "error:") == 0) {
    set_host_error(error, answer);
    return false;
  }
  try {
    // Exceptions are on and comments are not allowed, so a syntax error throws and lands in the
    // catch below.
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, true, false);
    if (!parsed.is_object()) {
      // Valid JSON that is not an object fails without error text, and model keeps its previous
      // value.
      return false;
    }
    model = std::move(parsed);
    return true;
  } catch (const nlohmann::json::exception &e) {
    set_host_error(error, std::string("error:json parse failed: ") + e.what());
    return false;
  }
}

bool read_model_answer(bool call_made, const std::string &answer, nlohmann::json &model,
                       std::string *error) {
  return read_page_answer("getModelJson", call_made, answer, model, error);
}

bool get_model_json(PageChannel &channel, nlohmann::json &model, std::string *error) {
  std::string answer;
  const bool made = channel.call_function("getModelJson", {}, answer);
  return read_model_answer(made, answer, model, error);
}

void set_page_status(PageChannel &channel, const std::string &text) {
  std::string ignored;
  // Both the answer and whether the call was made are ignored.
  channel.call_function("setStatus", {text}, ignored);
}

void set_page_field_value(PageChannel &channel, const std::string &field, const std::string &text) {
  std::string ignored;
  channel.call_function("setFieldValue", {field, text}, ignored);
}

std::string find_element_id(const std::vector<std::string> &id_chain, std::size_t limit) {
  // Example: the chain {"", "", "row3"} gives row3 with limit 8, but empty with limit 2.
  for (std::size_t i = 0; i < id_chain.size() && i < limit; ++i) {
    if (!id_chain[i].empty()) {
      return id_chain[i];
    }
  }
  return {};
}

} // namespace pelmo
