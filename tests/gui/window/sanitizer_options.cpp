// The toolkit, font and page libraries keep allocations for the life of the process; the
// leak checker reads their suppressions from the file beside this one.

extern "C" const char *__lsan_default_options() {
  return "suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
