#pragma once
// Allocator settings for the console rip programs.

namespace pelmo {

// Keeps freed large buffers inside the process. Strips allocate masks and drop maps of tens of
// megabytes each; served by fresh mappings, every strip pays for mapping, zeroing and unmapping
// them again in the kernel, most of it on one thread. Returns false when the allocator refused a
// setting (the program runs on with the defaults).
bool keep_large_buffers_for_reuse();

// Gives the memory of freed buffers back to the system where a process that keeps them is about
// to need other memory (a shared raster) rather than another buffer of its own.
void give_back_freed_buffers();

} // namespace pelmo
