pelmo_bench(strip_compose DEPS pelmo_engine TIFF::TIFF PNG::PNG JPEG::JPEG PkgConfig::WEBP
            PkgConfig::LCMS2)
# Artwork is written by the test fixture writers and the output profile built in-process.
target_sources(bench_strip_compose PRIVATE "${PROJECT_SOURCE_DIR}/tests/image/fixtures.cpp"
               "${PROJECT_SOURCE_DIR}/tests/image/tiff_fixtures.cpp"
               "${PROJECT_SOURCE_DIR}/tests/color/test_profiles.cpp")
target_include_directories(bench_strip_compose PRIVATE "${PROJECT_SOURCE_DIR}/tests")
