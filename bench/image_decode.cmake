pelmo_bench(image_decode DEPS pelmo_image TIFF::TIFF PNG::PNG JPEG::JPEG PkgConfig::WEBP)
# The sources are written by the test fixture writers at start-up.
target_sources(bench_image_decode PRIVATE "${PROJECT_SOURCE_DIR}/tests/image/fixtures.cpp"
                                          "${PROJECT_SOURCE_DIR}/tests/image/tiff_fixtures.cpp")
target_include_directories(bench_image_decode PRIVATE "${PROJECT_SOURCE_DIR}/tests")
