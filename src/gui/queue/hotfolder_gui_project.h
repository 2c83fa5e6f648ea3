#pragma once

// What the hot folder reads and changes of the project list beyond the queue's needs: adding
// files and nests, and the hot-folder origin each file entry keeps.

#include <optional>
#include <string>
#include <vector>

#include "gui/queue/queue_project.h"
#include "hotfolder/hotfolder_records.h"

namespace pelmo {

class HotFolderProject : public QueueProject {
public:
  // One entry per supported image path, in order; the new ids. Archives are not handled here.
  virtual std::vector<std::string> add_file_entries(const std::vector<std::string> &paths) = 0;
  virtual std::optional<HotFolderReadyFile> hotfolder_origin(const std::string &id) const = 0;
  virtual void set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) = 0;
  // A new empty nest, first in the list and current ("Nest <n+1>" for an empty name); its id,
  // empty when none could be made.
  virtual std::string add_nest_with_files(const std::string &name) = 0;
  // The files leave every nest and are appended to this one, in order.
  virtual void move_files_to_nest(const std::string &nest_id,
                                  const std::vector<std::string> &ids) = 0;
  virtual void relayout_nest(const std::string &nest_id) = 0;
};

} // namespace pelmo
