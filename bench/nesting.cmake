pelmo_bench(nesting DEPS pelmo_jobs)
