pelmo_bench(screening DEPS pelmo_engine)
