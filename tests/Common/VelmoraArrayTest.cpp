/*
 * Tests the growable array and the string template, reading their fields directly. For the array
 * it checks growth by ten, stable item addresses, and when SetSize gives storage back. For the
 * string it checks how null, empty and self-referencing inputs are handled in assignment, copying
 * and appending.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/VelmoraArray.h"

namespace {

TEST(ArrayTest, GrowsInStepsOfTenAndItemsKeepTheirAddresses) {
  Array_c<int> array;
  std::vector<int*> addresses;
  for (int i = 0; i < 10; ++i) {
    int index = -1;
    // Append reports the new item's index through the optional out pointer.
    ASSERT_TRUE(array.Append(i * 3, &index));
    EXPECT_EQ(index, i);
    addresses.push_back(&array[i]);
  }
  EXPECT_EQ(array.m_Capacity, 10);

  ASSERT_TRUE(array.Append(99, nullptr));  // no index asked for
  EXPECT_EQ(array.m_Count, 11);
  EXPECT_EQ(array.m_Capacity, 20);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Growing from 10 to 20 must not move the first ten items.
    EXPECT_EQ(&array[i], addresses[i]);
    EXPECT_EQ(array[i], i * 3);
  }
  EXPECT_EQ(array[10], 99);
}

TEST(ArrayTest, SetSizeFollowsTheCapacityRule) {
  struct Step {
    int count;
    int expectedCapacity;
  };
  // Storage is given back only when 2n + 10 falls below the capacity.
  const Step steps[] = {{25, 30}, {9, 10}, {25, 30}, {10, 30}, {0, 10}, {0, 10}};
  Array_c<int> array;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.count);
    ASSERT_TRUE(array.SetSize(step.count));
    EXPECT_EQ(array.m_Count, step.count);
    EXPECT_EQ(array.m_Capacity, step.expectedCapacity);
  }
}

TEST(ArrayTest, ShrinkingWithinCapacityKeepsOldCells) {
  Array_c<int> array;
  for (int i = 0; i < 8; ++i) array.Append(100 + i, nullptr);
  // With 8 items and capacity 10, 2·3+10=16 is not below 10, so storage is kept and cells 3 to 7
  // still hold their values.
  ASSERT_TRUE(array.SetSize(3));
  ASSERT_TRUE(array.SetSize(8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(array[i], 100 + i);
}

TEST(ArrayTest, FreeAllItemsTwiceIsHarmless) {
  Array_c<int*> array;
  array.Append(nullptr, nullptr);
  array.FreeAllItems();
  // The second call finds everything already reset and must not free again.
  array.FreeAllItems();
  EXPECT_EQ(array.m_Count, 0);
  EXPECT_EQ(array.m_Capacity, 0);
  EXPECT_EQ(array.m_Items, nullptr);
}

TEST(KVStrTest, AssignFillAndCopy) {
  CKVStr<char> text;
  // A null source leaves no buffer at all, unlike "" below.
  text.assign(nullptr);
  EXPECT_EQ(text.m_Text, nullptr);
  EXPECT_EQ(text.m_Length, 0u);

  text.assign("");
  ASSERT_NE(text.m_Text, nullptr);
  EXPECT_EQ(text.m_Text[0], '\0');
  EXPECT_EQ(text.m_Length, 0u);

  text.fill(3, 'x');
  EXPECT_STREQ(text.m_Text, "xxx");
  EXPECT_EQ(text.m_Length, 3u);

  CKVStr<char> never;
  CKVStr<char> copy;
  copy = never;  // a copy of a never-assigned string is the empty text
  ASSERT_NE(copy.m_Text, nullptr);
  EXPECT_STREQ(copy.m_Text, "");

  copy = text;
  EXPECT_STREQ(copy.m_Text, "xxx");
  EXPECT_NE(copy.m_Text, text.m_Text);
  CKVStr<char>& alias = copy;
  // Self-assignment through a reference must keep the text.
  copy = alias;
  EXPECT_STREQ(copy.m_Text, "xxx");
}

TEST(KVStrTest, AppendingIncludingToItself) {
  CKVStr<char> text;
  text.assign("ab");
  // Appending a string to itself must read the source before the buffer changes.
  text += text;
  EXPECT_STREQ(text.m_Text, "abab");
  EXPECT_EQ(text.m_Length, 4u);

  CKVStr<char> result = (text += "cd");
  EXPECT_STREQ(text.m_Text, "ababcd");
  EXPECT_STREQ(result.m_Text, "ababcd");
  // The value returned by += is copied into its own buffer.
  EXPECT_NE(result.m_Text, text.m_Text);

  CKVStr<char> empty;
  empty += "z";
  EXPECT_STREQ(empty.m_Text, "z");
  EXPECT_EQ(empty.m_Length, 1u);
}

}  // namespace
