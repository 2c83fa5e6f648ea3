// The list's pop-up menus: a nest row's, a nested file's, and Add to Nest.

#include "gui/shell/job_list.h"

#include <set>

namespace pelmo {

// Builds the Add to Nest menu from (id, name) pairs. Pairs with an empty id, and any later pair
// repeating an id, are dropped, so the first name given for an id wins. Example: [("a","A"),
// ("","X"), ("a","B"), ("b","C")] gives NEW NEST, a separator, A, C.
AddToNestItems
add_to_nest_menu_items(const std::vector<std::pair<std::string, std::string>> &nests) {
  AddToNestItems out;
  std::set<std::string> seen;
  std::vector<AddToNestItem> nest_items;
  for (const auto &[id, name] : nests) {
    // insert(...).second is true only the first time an id is seen.
    if (!id.empty() && seen.insert(id).second) {
      nest_items.push_back({AddToNestItem::Kind::ExistingNest, id, name});
    }
  }
  // With no usable nest the result stays default-constructed, with no items and has_nests never
  // set here. add_to_nest_command then skips the menu entirely.
  if (nest_items.empty()) {
    return out;
  }
  out.items.push_back({AddToNestItem::Kind::NewNest, {}, "NEW NEST"});
  out.items.push_back({AddToNestItem::Kind::Separator, {}, {}});
  out.items.insert(out.items.end(), nest_items.begin(), nest_items.end());
  out.has_nests = true;
  return out;
}

// Maps a menu position back to an action. Without nests the answer is NewNest whatever `chosen`
// holds, matching the no-menu path in add_to_nest_command. A missing or out-of-range index, a
// separator, or an existing-nest item with an empty id give the default choice, which the caller
// does not act on.
AddToNestChoice resolve_add_to_nest_choice(const AddToNestItems &items,
                                           std::optional<std::size_t> chosen) {
  if (!items.has_nests) {
    return {AddToNestChoice::Kind::NewNest, {}};
  }
  if (!chosen || *chosen >= items.items.size()) {
    return {};
  }
  const AddToNestItem &item = items.items[*chosen];
  if (item.kind == AddToNestItem::Kind::ExistingNest && !item.nest_id.empty()) {
    return {AddToNestChoice::Kind::ExistingNest, item.nest_id};
  }
  if (item.kind == AddToNestItem::Kind::NewNest) {
    return {AddToNestChoice::Kind::NewNest, {}};
  }
  return {};
}

// Handles a right click on a row; a click below the last row is ignored. If the clicked row is
// outside the selection, the selection becomes that row alone. A right click inside a
// multi-selection keeps it, because RemoveFromNest and DeleteFile act on the whole selection.
void JobListController::on_right_button_down(Point point) {
  const JobListRow *hit = hit_test_row(point.y);
  if (hit == nullptr) {
    return;
  }
  // Held by value, so the steps below read the row's id, kind and nest id from this copy rather
  // than through the pointer.
  const JobListRow row = *hit;
  if (project_.selected_ids.count(row.id) == 0) {
    project_.selected_ids = {row.id};
  }
  // Repaints before the menu opens so the changed selection shows behind it.
  port_.repaint_list();
  if (row.kind == JobListRowKind::LooseFile) {
    services_.loose_file_menu(row.id, point);
    repaint_job_list();
    return;
  }
  using C = ListMenuCommand;
  std::vector<ContextMenuItem> items;
  if (row.kind == JobListRowKind::Nest) {
    // An entry with id 0 and no label is a separator, as in add_to_nest_command.
    items = {{list_menu_id(C::NestJobSettingsOverride), "Nest Job Settings Override..."},
             {0, {}},
             {list_menu_id(C::UngroupNest), "Ungroup Nest"},
             {list_menu_id(C::DeleteNestAndFiles), "Delete Nest and Files"}};
  } else {
    items = {{list_menu_id(C::FileJobSettingsOverride), "File Job Settings Override..."},
             {0, {}},
             {list_menu_id(C::EditSize), "Edit Size..."},
             {0, {}},
             {list_menu_id(C::RemoveFromNest), "Remove from Nest"},
             {0, {}},
             {list_menu_id(C::DeleteFile), "Delete file"}};
  }
  // The returned id is cast back to the command enum; any value not handled below falls to
  // default, and only the final repaint happens.
  switch (static_cast<C>(port_.show_context_menu(items, point))) {
  case C::NestJobSettingsOverride:
    services_.nest_override_dialog(row.id);
    break;
  case C::UngroupNest:
    remove_nest_entry(row.id);
    break;
  case C::DeleteNestAndFiles: {
    // The nest entry goes away in remove_nest_entry, so its member ids are copied first; when the
    // nest is not found the list is empty and only the nest removal runs.
    const NestEntry *nest = find_nest_entry(project_, row.id);
    const std::vector<std::string> members = nest ? nest->member_ids : std::vector<std::string>{};
    remove_nest_entry(row.id);
    remove_file_entries({members.begin(), members.end()}, 0);
    break;
  }
  case C::FileJobSettingsOverride:
    services_.file_override_dialog(row.id);
    break;
  case C::EditSize:
    open_edit_size(row.id);
    break;
  case C::RemoveFromNest:
    // Removes every selected id from the clicked row's nest, not just the clicked file.
    remove_files_from_nest(row.nest_id, project_.selected_ids);
    break;
  case C::DeleteFile:
    // Passes a separate copy of the selection.
    remove_file_entries(std::set<std::string>(project_.selected_ids), 0);
    break;
  default:
    break;
  }
  repaint_job_list();
}

// Offers the selection either a new nest or one of the existing nests, listed in project order.
// When there are none, a new nest is made at once without a menu. Menu ids are handed out
// consecutively from kFirst to non-separator items only, then mapped back to item positions.
void JobListController::add_to_nest_command(Point point) {
  std::vector<std::pair<std::string, std::string>> nests;
  for (const NestEntry &nest : project_.nest_entries) {
    nests.emplace_back(nest.id, nest.name);
  }
  const AddToNestItems items = add_to_nest_menu_items(nests);
  if (!items.has_nests) {
    add_selection_to_nest({});
    return;
  }
  // The first target's id + the position among the items that are not separators.
  constexpr std::uint32_t kFirst = list_menu_id(ListMenuCommand::FirstAddToNestTarget);
  std::vector<ContextMenuItem> menu;
  // item_of_command[k] is the position in items.items of the item shown with id kFirst + k.
  // Example: NEW NEST, separator, A, C get ids kFirst, 0, kFirst+1, kFirst+2, and item_of_command
  // becomes {0, 2, 3}.
  std::vector<std::size_t> item_of_command;
  for (std::size_t i = 0; i < items.items.size(); ++i) {
    if (items.items[i].kind == AddToNestItem::Kind::Separator) {
      menu.push_back({0, {}});
      continue;
    }
    menu.push_back(
        {static_cast<std::uint32_t>(kFirst + item_of_command.size()), items.items[i].label});
    item_of_command.push_back(i);
  }
  const std::uint32_t command = port_.show_context_menu(menu, point);
  std::optional<std::size_t> chosen;
  // Testing command >= kFirst first keeps the unsigned subtraction from wrapping. Any id outside
  // the range leaves `chosen` empty, so nothing is added.
  if (command >= kFirst && command - kFirst < item_of_command.size()) {
    chosen = item_of_command[command - kFirst];
  }
  const AddToNestChoice choice = resolve_add_to_nest_choice(items, chosen);
  // A default choice matches neither branch, so nothing is added.
  if (choice.kind == AddToNestChoice::Kind::ExistingNest) {
    add_selection_to_nest(choice.nest_id);
  } else if (choice.kind == AddToNestChoice::Kind::NewNest) {
    add_selection_to_nest({});
  }
}

} // namespace pelmo
