// Array_c, a growable array whose items live in cells of their own, and
// CKVStr, an owned C string. Both appear in host records and reader members,
// report failure by return value and never throw on their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Each item sits in its own heap cell, reached through a malloc'd table of pointers; capacity
// counts created cells and count the ones in use.
template <class T>
class Array_c {
 public:
  Array_c() = default;
  ~Array_c() { FreeAllItems(); }

  // Cells are owned through raw addresses; a copy would free them twice.
  Array_c(const Array_c&) = delete;
  Array_c& operator=(const Array_c&) = delete;

  int GetCount() const { return m_Count; }
  int GetCapacity() const { return m_Capacity; }

  // Valid for 0 <= i < GetCount(); callers check before indexing.
  T& operator[](int i) { return *m_Items[i]; }
  const T& operator[](int i) const { return *m_Items[i]; }

  // Capacity is rounded to the next multiple of 10 above the count, leaving at least one spare
  // cell: growing from 0 to 1 creates 10 cells, and growing to 25 creates 30.
  bool SetSize(int newCount) {
    const int target = (newCount / 10) * 10 + 10;
    if (newCount > m_Count) {
      // Cells up to capacity already exist, so only the count moves; they keep whatever they last
      // held.
      if (newCount <= m_Capacity) {
        m_Count = newCount;
        return true;
      }
      return Grow(newCount, target);
    }
    if (newCount < m_Count) {
      bool ok = true;
      // Shrinks only when the new count is far below capacity: from 30 cells, a count of 3 (target
      // 10, 16 < 30) frees 20 cells, while 12 (34 is not < 30) keeps all 30.
      if (2 * newCount + 10 < m_Capacity && target < m_Capacity) ok = Shrink(target);
      // The count drops even when the table could not be reallocated, so a false return only
      // reports that the memory was kept.
      m_Count = newCount;
      return ok;
    }
    return true;
  }

  bool Append(const T& item, int* index) {
    // The item is copied with T's assignment into the last cell, which already exists; index
    // receives its position when given.
    if (!SetSize(m_Count + 1)) return false;
    *m_Items[m_Count - 1] = item;
    if (index != nullptr) *index = m_Count - 1;
    return true;
  }

  void FreeAllItems() {
    // Walks to capacity, not count, since cells past the count are owned too.
    for (int i = 0; i < m_Capacity; ++i) {
      delete m_Items[i];
      m_Items[i] = nullptr;
    }
    m_Count = 0;
    m_Capacity = 0;
    std::free(m_Items);
    m_Items = nullptr;
  }

  int m_Count = 0;
  int m_Capacity = 0;
  T** m_Items = nullptr;

 private:
  bool Grow(int newCount, int target) {
    void* table = m_Items == nullptr ? std::malloc(sizeof(T*) * target)
                                     : std::realloc(m_Items, sizeof(T*) * target);
    if (table == nullptr) return false;
    m_Items = static_cast<T**>(table);
    // Nulling first lets FreeAllItems walk the table even if a later new fails partway.
    for (int i = m_Capacity; i < target; ++i) m_Items[i] = nullptr;
    bool allCreated = true;
    for (int i = m_Capacity; i < target; ++i) {
      m_Items[i] = new (std::nothrow) T();
      if (m_Items[i] == nullptr) allCreated = false;
    }
    // Capacity takes the target even when some cells failed, so the created ones are still freed
    // later; the count only moves when all of them succeeded.
    m_Capacity = target;
    if (allCreated) m_Count = newCount;
    return allCreated;
  }

  bool Shrink(int target) {
    for (int i = target; i < m_Capacity; ++i) {
      delete m_Items[i];
      m_Items[i] = nullptr;
    }
    void* table = std::realloc(m_Items, sizeof(T*) * target);
    // On failure the old (larger) table stays; its surplus entries are null.
    if (table == nullptr) return false;
    m_Items = static_cast<T**>(table);
    m_Capacity = target;
    return true;
  }
};

template <class CharT>
class CKVStr {
 public:
  CKVStr() = default;
  CKVStr(const CKVStr& other) { CopyFrom(other); }
  CKVStr(CKVStr&& other) noexcept : m_Text(other.m_Text), m_Length(other.m_Length) {
    other.m_Text = nullptr;
    other.m_Length = 0;
  }
  ~CKVStr() { std::free(m_Text); }

  void assign(const CharT* text) {
    std::free(m_Text);
    m_Text = nullptr;
    m_Length = 0;
    if (text == nullptr) return;
    while (text[m_Length] != 0) ++m_Length;
    m_Text = Allocate(m_Length);
    std::memcpy(m_Text, text, sizeof(CharT) * m_Length);
    m_Text[m_Length] = 0;
  }

  void fill(unsigned int count, const CharT& ch) {
    std::free(m_Text);
    m_Length = count;
    m_Text = Allocate(count);
    m_Text[count] = 0;
    for (unsigned int i = 0; i < count; ++i) m_Text[i] = ch;
  }

  CKVStr& operator=(const CKVStr& other) {
    if (&other == this) return *this;
    std::free(m_Text);
    CopyFrom(other);
    return *this;
  }

  CKVStr& operator+=(const CKVStr& other) {
    // Self-append goes through a copy, so the buffer read from is not the one being replaced.
    if (&other == this) {
      CKVStr copy;
      copy = *this;
      return *this += copy;
    }
    // Joins into a new buffer before freeing the old one; "ab" += "cd" allocates room for 4
    // characters plus the NUL.
    CharT* joined = Allocate(m_Length + other.m_Length);
    if (m_Length != 0) std::memcpy(joined, m_Text, sizeof(CharT) * m_Length);
    if (other.m_Length != 0) std::memcpy(joined + m_Length, other.m_Text, sizeof(CharT) * other.m_Length);
    m_Length += other.m_Length;
    std::free(m_Text);
    m_Text = joined;
    m_Text[m_Length] = 0;
    return *this;
  }

  CKVStr operator+=(const CharT* text) {
    CKVStr tail;
    tail.assign(text);
    *this += tail;
    return *this;
  }

  // The text, or the empty text for a string that was never assigned.
  const CharT* c_str() const {
    static const CharT kEmpty[1] = {0};
    return m_Text != nullptr ? m_Text : kEmpty;
  }
  uint32_t length() const { return m_Length; }

  CharT* m_Text = nullptr;
  uint32_t m_Length = 0;

 private:
  static CharT* Allocate(uint32_t length) {
    // One extra character for the NUL that every writer stores at index length.
    return static_cast<CharT*>(std::malloc(sizeof(CharT) * (static_cast<size_t>(length) + 1)));
  }

  void CopyFrom(const CKVStr& other) {
    m_Length = other.m_Length;
    m_Text = Allocate(m_Length);
    if (m_Length != 0) std::memcpy(m_Text, other.m_Text, sizeof(CharT) * m_Length);
    m_Text[m_Length] = 0;
  }
};
