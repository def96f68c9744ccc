# The update loop at real speed against a printer of 1 ms a request:
# bin/bench_update_loop [passes] (about 11 s a pass).
velmora_add_benchmark(update_loop update_loop_bench.cpp OWN_MAIN LIBS velmora_sim)
target_include_directories(bench_update_loop PRIVATE ${CMAKE_SOURCE_DIR})
