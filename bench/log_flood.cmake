# The message log under a flood of lines (needs Qt): bin/bench_log_flood.
if(VELMORA_WITH_QT)
  velmora_add_benchmark(log_flood log_flood_bench.cpp OWN_MAIN LIBS velmora_ui)
endif()
