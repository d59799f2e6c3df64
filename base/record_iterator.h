#pragma once
// TRecordIterator: lets generic algorithms work on an array of fixed-size
// records whose size is known only at run time. One object serves in two
// roles:
// - a view (record address and size) with the arithmetic and comparisons of a
//   random-access iterator; copying an object gives a view;
// - a value that holds a private copy of one record's bytes, for an
//   algorithm's temporaries (the value constructor). A value takes its storage
//   from one process-wide scratch buffer when no other value holds it, and
//   allocates a block of its own otherwise.
// Assigning copies record bytes: into the viewed record, or into the value's
// storage (a default-constructed object becomes a value). Iterators therefore
// move with +=, ++ and the like, never by assignment. Running out of memory
// for a value throws std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/export.h"

class TRM_EXPORT TRecordIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = TRecordIterator;
  using difference_type = std::ptrdiff_t;
  using pointer = TRecordIterator*;
  using reference = TRecordIterator&;

  // Tag of the value constructor.
  struct Value {};

  TRecordIterator() = default;
  TRecordIterator(void* record, uint32_t size) : record_(static_cast<char*>(record)), size_(size) {}
  TRecordIterator(const TRecordIterator& other) : record_(other.record_), size_(other.size_) {}
  // A value holding a copy of `other`'s record bytes.
  TRecordIterator(Value, const TRecordIterator& other);
  // Copies `other`'s record bytes (see above); a view must be as large.
  TRecordIterator& operator=(const TRecordIterator& other);
  ~TRecordIterator();

  char* Record() const { return record_; }
  uint32_t Size() const { return size_; }
  // The object itself, standing for the record.
  TRecordIterator& operator*() { return *this; }

  bool operator==(const TRecordIterator& o) const { return record_ == o.record_; }
  bool operator!=(const TRecordIterator& o) const { return record_ != o.record_; }
  bool operator<(const TRecordIterator& o) const { return record_ < o.record_; }
  bool operator<=(const TRecordIterator& o) const { return record_ <= o.record_; }

  TRecordIterator& operator+=(std::ptrdiff_t n) {
    record_ += n * static_cast<std::ptrdiff_t>(size_);
    return *this;
  }
  TRecordIterator& operator-=(std::ptrdiff_t n) { return *this += -n; }
  TRecordIterator& operator++() { return *this += 1; }
  TRecordIterator& operator--() { return *this -= 1; }
  // The postfix forms give a view of the old position.
  TRecordIterator operator++(int) {
    char* old = record_;
    *this += 1;
    return TRecordIterator(old, size_);
  }
  TRecordIterator operator--(int) {
    char* old = record_;
    *this -= 1;
    return TRecordIterator(old, size_);
  }
  TRecordIterator operator+(std::ptrdiff_t n) const {
    return TRecordIterator(record_ + n * static_cast<std::ptrdiff_t>(size_), size_);
  }
  TRecordIterator operator-(std::ptrdiff_t n) const { return *this + -n; }
  // Records from `o` to this one; the size must not be 0.
  std::ptrdiff_t operator-(const TRecordIterator& o) const {
    return (record_ - o.record_) / static_cast<std::ptrdiff_t>(size_);
  }

  // Exchanges the records (a's size bytes) at the two addresses in place.
  friend TRM_EXPORT void swap(TRecordIterator& a, TRecordIterator& b);

 private:
  void Acquire(uint32_t size);

  char* record_ = nullptr;
  uint32_t size_ = 0;
  bool owned_ = false;    // record_ is a block this object allocated
  bool scratch_ = false;  // record_ is the shared scratch buffer, held by this object
};
