/*
 * Finds a path's format row by its lower-cased final extension.
 */
#include "image/input_formats.h"

#include "image/image_records.h"

namespace pelmo {

const InputFormat *input_format_of_path(std::string_view path) {
  return find_input_format(lower_extension(path));
}

} // namespace pelmo
