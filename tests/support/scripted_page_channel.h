#pragma once

// A page channel that plays back scripted events and answers calls from a table, recording
// every call, for testing page dialogs without a page engine.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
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
  // Answers of evaluated scripts: (evaluated, result). None: evaluated, empty result.
  std::function<std::pair<bool, std::string>(const std::string &)> script_answer;
  std::deque<PageEvent> events;
  std::vector<Call> calls;
  std::vector<std::string> evaluated;
  std::vector<std::string> loaded;
  bool load_result = true;
  bool view_created = true;
  // Once the events ran out: `when_empty` runs once (it may queue more); then the page reports
  // closed once (as the operator closing it), or nothing at all (a wait that times out) when
  // `close_when_empty` is false.
  std::function<void()> when_empty;
  bool close_when_empty = true;
  // What the window saw, when the channel is handed out as a page window.
  int shown = 0;
  int closed = 0;
  // A shown window comes on screen; false: its page never draws.
  bool draws = true;

  bool usable() const override { return view_created; }

  void click(std::vector<std::string> chain, std::vector<std::string> source_chain = {}) {
    PageEvent event;
    event.kind = PageEvent::Kind::Click;
    event.id_chain = std::move(chain);
    event.source_chain = std::move(source_chain);
    events.push_back(std::move(event));
  }
  void ready() { events.push_back(PageEvent{PageEvent::Kind::Ready, {}, {}, {}}); }
  // Escape or the window's close.
  void close_request() { events.push_back(PageEvent{PageEvent::Kind::Closed, {}, {}, {}}); }
  void fail(std::string detail) {
    events.push_back(PageEvent{PageEvent::Kind::Failed, {}, {}, std::move(detail)});
  }
  // Every page function answers through `answer` (call made, text).
  void answer(const std::string &name, bool made, std::string text) {
    answers[name] = [made, text](const Call &) { return std::pair{made, text}; };
  }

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
    auto [made, text] = it->second(calls.back());
    result = text;
    return made;
  }
  bool evaluate_script(const std::string &script, std::string *result) override {
    evaluated.push_back(script);
    if (!script_answer) {
      if (result != nullptr) {
        result->clear();
      }
      return true;
    }
    auto [made, text] = script_answer(script);
    if (result != nullptr) {
      *result = text;
    }
    return made;
  }
  bool click_element(const std::string &id) override {
    click({id});
    return true;
  }
  std::optional<PageEvent> next_event(std::chrono::milliseconds) override {
    if (events.empty() && when_empty) {
      const std::function<void()> step = std::move(when_empty);
      when_empty = nullptr;
      step();
    }
    if (events.empty()) {
      if (!close_when_empty || ran_out_) {
        return std::nullopt;
      }
      ran_out_ = true;
      return PageEvent{PageEvent::Kind::Closed, {}, {}, {}};
    }
    ran_out_ = false;
    PageEvent event = std::move(events.front());
    events.pop_front();
    return event;
  }
  // The first argument of every call of `name`.
  std::vector<std::string> calls_named(const std::string &name) const {
    std::vector<std::string> out;
    for (const Call &call : calls) {
      if (call.name == name) {
        out.push_back(call.arguments.empty() ? std::string() : call.arguments.front());
      }
    }
    return out;
  }
  // Names of the functions called, in order.
  std::vector<std::string> call_names() const {
    std::vector<std::string> out;
    for (const Call &call : calls) {
      out.push_back(call.name);
    }
    return out;
  }

private:
  bool ran_out_ = false;
};

} // namespace pelmo::test
