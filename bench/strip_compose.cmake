pelmo_bench(strip_compose DEPS pelmo_engine)
# Artwork is written by the test fixture writers and the output profile built in-process.
target_link_libraries(bench_strip_compose PRIVATE pelmo_image_fixtures pelmo_color_fixtures)
