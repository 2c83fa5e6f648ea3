// The fake port is what every dialog's tests stand on: its forms must behave like the window's.

#include "support/fake_dialog_port.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::FakeForm;

// Ids run on from 10 in the order written, so each control below has its own; the label takes -1
// and no script step names it.
enum : int { kName = 10, kOn, kRadioA, kRadioB, kList, kBrowse, kOk, kCancel, kHidden };

FormLayout layout() {
  FormLayout l;
  l.caption = "Form";
  l.width = 200;
  l.height = 100;
  // Every control goes into group 1, so radios A and B share a group and checking B clears A, as
  // the check inside then() confirms. The returned pointer is used at once, before the next
  // push_back can move the vector's storage.
  const auto add = [&](int id, FormControlKind kind, std::string text = {}) {
    FormControl c;
    c.id = id;
    c.kind = kind;
    c.text = std::move(text);
    c.group = 1;
    l.controls.push_back(c);
    return &l.controls.back();
  };
  add(-1, FormControlKind::Label, "Name:");
  add(kName, FormControlKind::Edit, "start");
  add(kOn, FormControlKind::Check, "On");
  add(kRadioA, FormControlKind::Radio, "A");
  add(kRadioB, FormControlKind::Radio, "B");
  add(kList, FormControlKind::DropDown)->items = {"x", "y"};
  add(kBrowse, FormControlKind::Button, "Browse...");
  add(kOk, FormControlKind::Button, "OK");
  add(kCancel, FormControlKind::Button, "Cancel");
  add(kHidden, FormControlKind::Button, "Hidden")->visible = false;
  return l;
}

// Ends with OK only once a name, the check, B and "y" are chosen; Browse opens a folder
// chooser and a nested box on the form itself.
class Handler final : public FormHandler {
public:
  std::vector<FormEvent::Kind> events;
  // OK starts disabled, so the script's first click on it has to be ignored.
  void init(FormView &view) override { view.set_enabled(kOk, false); }
  void on_event(FormView &view, const FormEvent &event) override {
    events.push_back(event.kind);
    // A Cancel event from the port, which is what a script that runs out produces, ends the form
    // the same way as the Cancel button.
    if (event.kind == FormEvent::Kind::Cancel || event.id == kCancel) {
      view.end(kCancel);
      return;
    }
    if (event.id == kBrowse) {
      std::string folder;
      // The chooser starts from the name field's text, which is "typed" at that point. Its answer
      // from chooser_answers replaces that text, and the message box is shown whether or not a
      // folder came back.
      if (view.port().choose_folder(view.owner(), "Folder", view.text(kName), folder)) {
        view.set_text(kName, folder);
      }
      view.port().message_box(view.owner(), "chosen", "Form", MessageKind::Information);
    }
    if (event.id == kOk) {
      view.end(kOk);
      return;
    }
    // Rechecked after every event: OK is enabled only while On is checked, radio B is checked and
    // the list sits on index 1, "y".
    view.set_enabled(kOk, view.checked(kOn) && view.checked(kRadioB) && view.selection(kList) == 1);
  }
};

TEST(FakeDialogPort, FormsPlayTheirScriptOnTheLayoutsControls) {
  FakeDialogPort port;
  port.chooser_answers.push_back("/data/in");
  std::optional<DialogOwner> form_owner;
  port.queue_form()
      .click(kOk) // disabled: ignored
      .click(kHidden)
      .type(kName, "typed")
      .toggle(kOn)
      .click(kRadioA)
      .click(kRadioB)
      .select(kList, 1)
      .click(kBrowse)
      .then([&](FakeForm &f) {
        EXPECT_EQ(f.text(kName), "/data/in");
        EXPECT_FALSE(f.checked(kRadioA));
        EXPECT_TRUE(f.checked(kRadioB));
        form_owner = f.owner();
      })
      .click(kOk);
  Handler handler;
  EXPECT_EQ(port.run_form(layout(), handler, port.main_window()), kOk);
  ASSERT_EQ(port.forms.size(), 1U);
  EXPECT_EQ(port.forms[0].owner, port.main_window());
  // Two script steps were ignored: the click on OK while it was still disabled and the click on
  // the hidden button.
  EXPECT_EQ(port.forms[0].form->ignored, 2);
  EXPECT_TRUE(port.forms[0].form->unknown_ids.empty());
  ASSERT_EQ(port.choosers.size(), 1U);
  // The chooser and the box opened from the handler are owned by the form, not by the main window.
  EXPECT_EQ(port.choosers[0].owner, *form_owner);
  EXPECT_EQ(port.choosers[0].initial, "typed");
  ASSERT_EQ(port.boxes.size(), 1U);
  EXPECT_EQ(port.boxes[0].owner, *form_owner);
  // Once the form has ended, the main window takes input again.
  EXPECT_TRUE(port.sensitive(port.main_window()));

  // A script that runs out ends in a Cancel.
  Handler second;
  EXPECT_EQ(port.run_form(layout(), second, port.main_window()), kCancel);
  EXPECT_EQ(second.events, std::vector<FormEvent::Kind>{FormEvent::Kind::Cancel});
}

} // namespace
} // namespace pelmo
