pelmo_bench(image_decode DEPS pelmo_image)
# The sources are written by the test fixture writers at start-up.
target_link_libraries(bench_image_decode PRIVATE pelmo_image_fixtures)
