/*
 * Tests WildcardMatch on pattern and name pairs, then FindFiles over a temporary folder: a
 * backslashed pattern still lists the matching entries in sorted order, and a missing folder lists
 * nothing.
 */
#include "platform/FileSearch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

TEST(FileSearchTest, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.3dm", "I00001.3dm", true},  {"*.3dm", "I00001.3dmx", false}, {"*", "anything", true},
      {"*_label.3dm", "I00001_label.3dm", true}, {"*_label.3dm", "I00001.3dm", false},
      {"a?c", "abc", true},           {"a?c", "ac", false},            {"*.*", "noext", false},
  };
  // A dot in the pattern must appear in the name, so "*.*" rejects "noext".
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FileSearchTest, ListsSortedMatchesThroughBackslashedPattern) {
  TempFolder tmp;
  for (const char* n : {"b.3dm", "a.3dm", "B.3dm", "c.txt", "a.3dmx"}) WriteFileText(tmp.file(n), "");
  std::filesystem::create_directory(tmp.file("d.3dm"));
  std::vector<std::string> names = FindFiles(tmp.path() + "\\*.3dm");
  // Byte order puts "B.3dm" before "a.3dm". The folder "d.3dm" is listed too, while "a.3dmx" and
  // "c.txt" are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"B.3dm", "a.3dm", "b.3dm", "d.3dm"}));
  EXPECT_TRUE(FindFiles(tmp.path() + "/missing/*.3dm").empty());
}
