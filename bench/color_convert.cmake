pelmo_bench(color_convert DEPS pelmo_color PkgConfig::LCMS2)
# The CMYK output profile is built in-process by the test profile builder.
target_sources(bench_color_convert PRIVATE "${PROJECT_SOURCE_DIR}/tests/color/test_profiles.cpp")
target_include_directories(bench_color_convert PRIVATE "${PROJECT_SOURCE_DIR}/tests")
