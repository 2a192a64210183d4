// The Thumb build of the benchmark workload.
#include "workload.cpp"
