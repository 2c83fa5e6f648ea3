pelmo_bench(choke_morphology DEPS pelmo_engine)
