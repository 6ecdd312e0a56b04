/*
 * Paired timing: two operations timed alternately within one benchmark, so
 * that a busy machine slows both alike and their ratio stays meaningful.
 */
#ifndef VESK_BENCH_PAIRED_H
#define VESK_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double median(std::vector<double> &v)
{
	if (v.empty())
		return 0;
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

/* Runs a() and b() once per iteration, each timed on its own and in turns
 * first, so that neither always finds the caches warmed by the other.
 * Reports the median time of each (a_ns, b_ns) and their quotient a/b as
 * "ratio"; medians keep preemption by other processes out of it.  prepare()
 * runs untimed before each iteration. */
template <typename P, typename A, typename B>
void paired(benchmark::State &state, P prepare, A a, B b)
{
	using clock = std::chrono::steady_clock;
	std::vector<double> a_ns, b_ns;
	a_ns.reserve(1 << 20);
	b_ns.reserve(1 << 20);
	bool a_first = true;
	auto timed = [](auto &op) {
		auto t0 = clock::now();
		op();
		return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
	};
	for (auto _ : state) {
		prepare();
		if (a_first) {
			a_ns.push_back(timed(a));
			b_ns.push_back(timed(b));
		} else {
			b_ns.push_back(timed(b));
			a_ns.push_back(timed(a));
		}
		a_first = !a_first;
	}
	double ma = median(a_ns), mb = median(b_ns);
	state.counters["a_ns"] = ma;
	state.counters["b_ns"] = mb;
	state.counters["ratio"] = mb > 0 ? ma / mb : 0;
}

}  // namespace bench

#endif
