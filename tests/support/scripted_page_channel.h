#pragma once

// A page channel that plays back scripted events and answers calls from a table, recording
// every call, for testing page dialogs without a page engine.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/shell/page_channel.h"

namespace pelmo::test {

class ScriptedPageChannel final : public PageChannel {
public:
  struct Call {
    std::string name;
    std::vector<std::string> arguments;
  };

  // Answers of page functions by name: (call made, answer). Unlisted functions answer "ok".
  std::map<std::string, std::function<std::pair<bool, std::string>(const Call &)>> answers;
  std::deque<PageEvent> events;
  std::vector<Call> calls;
  std::vector<std::string> loaded;
  bool load_result = true;
  bool view_created = true;
  bool usable() const override { return view_created; }

  void click(std::vector<std::string> chain) {
    PageEvent event;
    event.kind = PageEvent::Kind::Click;
    event.id_chain = std::move(chain);
    events.push_back(std::move(event));
  }
  void ready() { events.push_back(PageEvent{PageEvent::Kind::Ready, {}, {}, {}}); }

  bool load_uri(const std::string &uri, std::string *) override {
    loaded.push_back(uri);
    return load_result;
  }
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result) override {
    calls.push_back({name, arguments});
    const auto it = answers.find(name);
    if (it == answers.end()) {
      result = "ok";
      return true;
    }
    auto [made, answer] = it->second(calls.back());
    result = answer;
    return made;
  }
  bool evaluate_script(const std::string &, std::string *) override { return true; }
  bool click_element(const std::string &id) override {
    click({id});
    return true;
  }
  std::optional<PageEvent> next_event(std::chrono::milliseconds) override {
    if (events.empty()) {
      return PageEvent{PageEvent::Kind::Closed, {}, {}, {}}; // the script ran out
    }
    PageEvent event = std::move(events.front());
    events.pop_front();
    return event;
  }
  std::vector<std::string> calls_named(const std::string &name) const {
    std::vector<std::string> out;
    for (const Call &call : calls) {
      if (call.name == name) {
        out.push_back(call.arguments.empty() ? std::string() : call.arguments.front());
      }
    }
    return out;
  }
};

} // namespace pelmo::test
