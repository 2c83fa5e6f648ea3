pelmo_bench(device_writer DEPS pelmo_engine)
