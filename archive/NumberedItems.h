// The numbered-list operations that frame sets and segment sets share (their items are
// frames or segments, each with a number from 1). Internal, header-only.
#ifndef VDZ_NUMBERED_ITEMS_H
#define VDZ_NUMBERED_ITEMS_H

#include <vector>

namespace vdz::archive {

template <class T, int (T::*Get)() const, void (T::*Set)(int)>
struct NumberedItems {
  // Appends; an item numbered 0 takes count + 1. True when the count grew.
  static bool append(std::vector<T*>* v, T* item) {
    if (item == nullptr) return false;
    if ((item->*Get)() == 0) (item->*Set)(static_cast<int>(v->size()) + 1);
    try {
      v->push_back(item);
    } catch (...) {
      return false;
    }
    return true;
  }

  // Numbers the item and inserts it after every item of a lower or equal number.
  static bool insert(std::vector<T*>* v, int number, T* item) {
    if (item == nullptr) return false;
    (item->*Set)(number);
    auto pos = v->begin();
    while (pos != v->end() && ((*pos)->*Get)() <= number) ++pos;
    try {
      v->insert(pos, item);
    } catch (...) {
      return false;
    }
    return true;
  }

  static T* find(const std::vector<T*>& v, int number) {
    for (T* item : v) {
      if ((item->*Get)() == number) return item;
    }
    return nullptr;
  }

  static void erase(std::vector<T*>* v, int number) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (((*it)->*Get)() == number) {
        delete *it;
        v->erase(it);
        return;
      }
    }
  }

  // A new item appended (numbered count + 1), or null.
  static T* create(std::vector<T*>* v) {
    T* item = new (std::nothrow) T;
    if (item != nullptr && !append(v, item)) {
      delete item;
      item = nullptr;
    }
    return item;
  }

  // The item of that number, or a new one inserted by number; null on failure.
  static T* create(std::vector<T*>* v, int number) {
    if (T* found = find(*v, number)) return found;
    T* item = new (std::nothrow) T;
    if (item != nullptr && !insert(v, number, item)) {
      delete item;
      item = nullptr;
    }
    return item;
  }

  // True when the numbers are exactly 1..count, in any order.
  static bool containAll(const std::vector<T*>& v) {
    std::vector<bool> seen;
    try {
      seen.assign(v.size() + 1, false);
    } catch (...) {
      return false;
    }
    for (T* item : v) {
      int n = (item->*Get)();
      if (n < 1 || static_cast<std::size_t>(n) > v.size() || seen[n]) return false;
      seen[n] = true;
    }
    return true;
  }

  static unsigned long totalData(const std::vector<T*>& v) {
    unsigned long sum = 0;
    for (T* item : v) sum += item->getDataLen();
    return sum;
  }

  static unsigned long totalComp(const std::vector<T*>& v) {
    unsigned long sum = 0;
    for (T* item : v) sum += item->isCompressed() ? item->getCompLen() : item->getDataLen();
    return sum;
  }

  static void destroyAll(std::vector<T*>* v) {
    for (T* item : *v) delete item;
    v->clear();
  }
};

}  // namespace vdz::archive

#endif
