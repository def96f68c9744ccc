# The transfer engine against virtual printers: bin/bench_download_engine
# (engine overhead against a bare request loop) and bin/bench_parallel_download
# (1 against 8 printers at once).
velmora_add_benchmark(download_engine download_engine_bench.cpp OWN_MAIN LIBS velmora_sim)
velmora_add_benchmark(parallel_download parallel_download_bench.cpp OWN_MAIN LIBS velmora_sim)
target_include_directories(bench_download_engine PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(bench_parallel_download PRIVATE ${CMAKE_SOURCE_DIR})

# Where the time of the image steps and the full upgrades goes, at real
# speed: bin/bench_upgrade_split [steps|morrel|tavik]... (minutes a run).
velmora_add_benchmark(upgrade_split upgrade_split_bench.cpp OWN_MAIN LIBS velmora_sim)
target_include_directories(bench_upgrade_split PRIVATE ${CMAKE_SOURCE_DIR})
