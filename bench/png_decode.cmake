pelmo_bench(png_decode DEPS pelmo_platform)
