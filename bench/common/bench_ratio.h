// Runs the registered benchmarks and prints, for each pair of runs named "<case>/ours" and
// "<case>/ref", the ratio of their real times (ours / ref) against the limit given with
// VDZ_RATIO_LIMIT(case, limit). Runs with repetitions compare their medians. Timing is
// reported, never judged.
//
// Runs that report the counter cpu_s_per_MiB (process CPU seconds per MiB of samples) show
// it beside the ratio; VDZ_CPU_ALONE(prefix, name) names a run "<name>/alone" (the decoder
// alone on the same pieces) whose CPU per MiB every case beginning with prefix is set
// against; a case may be set against several.
//
//   BENCHMARK(BM_x_ours)->Name("crc_pool/ours")->UseRealTime();
//   BENCHMARK(BM_x_ref)->Name("crc_pool/ref")->UseRealTime();
//   VDZ_BENCH_MAIN()
#ifndef VDZ_BENCH_RATIO_H
#define VDZ_BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdz_bench {

inline std::map<std::string, double>& limits() {
  static std::map<std::string, double> l;
  return l;
}

struct LimitRegistrar {
  LimitRegistrar(const char* name, double limit) { limits()[name] = limit; }
};

inline std::vector<std::pair<std::string, std::string>>& aloneRuns() {
  static std::vector<std::pair<std::string, std::string>> a;
  return a;
}

struct AloneRegistrar {
  AloneRegistrar(const char* prefix, const char* name) { aloneRuns().emplace_back(prefix, name); }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A reporter handed to the library does not follow --benchmark_color: colour codes only
  // on a terminal, so logs stay plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
      std::string name = withoutRepeats(r.run_name.str());
      auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      std::string rest = name.substr(slash + 1);
      std::string key = name.substr(0, slash);
      auto next = rest.find('/');
      std::string suffix = rest.substr(next == std::string::npos ? rest.size() : next);
      std::string role = rest.substr(0, next);
      double t = r.GetAdjustedRealTime();
      // The median of repeated runs replaces every single run of the same name.
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      if (role == "ours") ours_[key + suffix] = t;
      if (role == "ref") ref_[key + suffix] = t;
      auto c = r.counters.find("cpu_s_per_MiB");
      if (c != r.counters.end()) cpu_[role][key + suffix] = c->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [key, t] : ours_) {
      auto it = ref_.find(key);
      if (it == ref_.end() || it->second <= 0) continue;
      std::string base = key.substr(0, key.find('/'));
      double ratio = t / it->second;
      auto lim = limits().find(base);
      if (lim != limits().end())
        std::printf("ratio %s: ours/ref = %.3f (target <= %.2f)", key.c_str(), ratio, lim->second);
      else
        std::printf("ratio %s: ours/ref = %.3f", key.c_str(), ratio);
      const double ours = cpuOf("ours", key), ref = cpuOf("ref", key);
      if (ours > 0 && ref > 0) std::printf("; cpu_s_per_MiB ours %.5f ref %.5f", ours, ref);
      for (const auto& [prefix, name] : aloneRuns()) {
        const double alone = cpuOf("alone", name);
        if (key.compare(0, prefix.size(), prefix) != 0 || alone <= 0 || ours <= 0) continue;
        std::printf(", %s alone %.5f (ours/alone = %.2f)", name.c_str(), alone, ours / alone);
      }
      std::printf("\n");
    }
  }

 private:
  // "x/ours/repeats:5/iterations:1/manual_time" and "x/ours" name the same case: the
  // benchmark library's run options ("key:value" parts and the time kinds) are no part of a
  // case's name; argument values ("x/ours/64") are.
  static std::string withoutRepeats(const std::string& name) {
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      const std::string part = name.substr(start, end - start);
      const bool option = part.find(':') != std::string::npos || part == "real_time" ||
                          part == "manual_time" || part == "process_time";
      if (!option) out += (out.empty() ? "" : "/") + part;
      start = end + 1;
    }
    return out;
  }

  double cpuOf(const std::string& role, const std::string& key) const {
    auto r = cpu_.find(role);
    if (r == cpu_.end()) return 0;
    auto k = r->second.find(key);
    return k == r->second.end() ? 0 : k->second;
  }

  std::map<std::string, double> ours_, ref_;
  std::map<std::string, std::map<std::string, double>> cpu_;  // role, case: CPU s per MiB
  std::set<std::string> medians_;
};

}  // namespace vdz_bench

#define VDZ_RATIO_CAT2(a, b) a##b
#define VDZ_RATIO_CAT(a, b) VDZ_RATIO_CAT2(a, b)
#define VDZ_RATIO_LIMIT(name, limit) \
  static vdz_bench::LimitRegistrar VDZ_RATIO_CAT(vdz_ratio_limit_, __LINE__)(name, limit)

#define VDZ_CPU_ALONE(prefix, name) \
  static vdz_bench::AloneRegistrar VDZ_RATIO_CAT(vdz_cpu_alone_, __LINE__)(prefix, name)

#define VDZ_BENCH_MAIN()                          \
  int main(int argc, char** argv) {               \
    benchmark::Initialize(&argc, argv);           \
    vdz_bench::RatioReporter reporter;            \
    benchmark::RunSpecifiedBenchmarks(&reporter); \
    benchmark::Shutdown();                        \
    return 0;                                     \
  }

#endif
