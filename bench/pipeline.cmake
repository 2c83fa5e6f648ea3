pelmo_bench(pipeline DEPS pelmo_jobs)
# Artwork and random masks come from the RIP tests' fixtures.
target_sources(bench_pipeline PRIVATE "${PROJECT_SOURCE_DIR}/tests/jobs/rip_fixture.cpp"
               "${PROJECT_SOURCE_DIR}/tests/image/tiff_fixtures.cpp")
target_include_directories(bench_pipeline PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(bench_pipeline PRIVATE pelmo_image_fixtures TIFF::TIFF)
