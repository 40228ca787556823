// Two threads assign one std::string, with no lock ("unlocked") or under one ("locked").
// The assignment runs in the standard library's own string members, which are not built
// with TSan: the race is reported only when the suppressions leave that library alone.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "locked") != 0 && std::strcmp(argv[1], "unlocked") != 0))
    return 2;
  const bool locked = std::strcmp(argv[1], "locked") == 0;
  std::string shared;
  std::mutex m;
  const std::string a(100, 'a'), b(300, 'b');
  auto assign = [&](const std::string& text) {
    for (int i = 0; i < 20000; ++i) {
      std::unique_lock<std::mutex> lock(m, std::defer_lock);
      if (locked) lock.lock();
      shared.assign(text);
    }
  };
  std::thread t1(assign, std::cref(a));
  std::thread t2(assign, std::cref(b));
  t1.join();
  t2.join();
  return shared == a || shared == b ? 0 : 1;
}
