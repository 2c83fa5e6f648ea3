pelmo_bench(engine_channel DEPS pelmo_engine)
