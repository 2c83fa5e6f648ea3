#pragma once

// Per-function optimisation options are GCC's. Clang would ignore them with a warning; it gets
// -ffp-contract=off for the kernels' sources from the build instead.
#if defined(__clang__)
#define PELMO_GCC_OPTIMIZE(options)
#else
#define PELMO_GCC_OPTIMIZE(options) __attribute__((optimize(options)))
#endif
