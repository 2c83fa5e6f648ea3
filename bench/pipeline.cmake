pelmo_bench(pipeline DEPS pelmo_jobs)
# Artwork and random masks come from the RIP tests' fixtures.
target_link_libraries(bench_pipeline PRIVATE pelmo_rip_fixture pelmo_image_fixtures
                      pelmo_random_masks)
