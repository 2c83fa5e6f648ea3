pelmo_bench(packing DEPS pelmo_engine)
