// The file name an artifact download is stored under.
#include "pkg/export/artifacts.h"

#include <gtest/gtest.h>

namespace nerith::export_ {
namespace {

TEST(ArtifactFileName, LastPathElementNeverTheUserInformation) {
  struct {
    const char* source;
    const char* want;
  } cases[] = {
      {"http://host/files/a.bin", "a.bin"},
      {"http://host/files/dir//", "dir"},
      {"http://host/files/a.bin?x=1", "a.bin?x=1"},
      {"http://host/files/a@b.bin", "a@b.bin"},
      {"host:8080/files/a.bin", "a.bin"},
      // A source without a path ends in its authority: its host and port.
      {"http://bob:pw@host:8080", "host:8080"},
      {"http://bob:pw@host:8080/", "host:8080"},
      {"http://host?at=a@b", "host?at=a@b"},
      {"bob:pw@host:8080", "host:8080"},
      {"bob@host/", "host"},
      {"host:8080", "host:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArtifactFileName(c.source), c.want) << c.source;
}

}  // namespace
}  // namespace nerith::export_
