/*
 * Runs ReadMetadata, CreateFile and writeStreamToFile against in-memory readers and a real
 * temporary directory, checking what they return and, for several failures, what they log. An
 * Error converts to true when it is set but a Result when it holds a value, so ASSERT_FALSE means
 * success for the write helpers and failure for ReadMetadata.
 */
#include "pkg/export/stream_helpers.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "pkg/fs/fs.h"
#include "platform/logging/logger.h"
#include "tests/support/support.h"

namespace nerith::export_ {
namespace {

class FailingReader : public io::Reader {
 public:
  Result<size_t> Read(char*, size_t) override { return Fail(Error::New("pipe broke")); }
};

class StreamHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  testsupport::TempDir tmp_{"nerith-export"};
  std::string dir_;
  testsupport::LogCapture log_;
};

TEST_F(StreamHelpersTest, ReadMetadata) {
  io::StringReader in(R"({"metadata":{"name":"p1"},"spec":{"clusterProfiles":[{"name":"x","content":{}}]}})");
  auto m = ReadMetadata(in);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->metadata.name, "p1");
  ASSERT_EQ(m->spec.clusterProfiles.size(), 1u);
  EXPECT_EQ(m->spec.clusterProfiles[0].name, "x");
}

TEST_F(StreamHelpersTest, ReadMetadataFailures) {
  io::StringReader empty("");
  auto m = ReadMetadata(empty);
  ASSERT_FALSE(m);
  EXPECT_NE(log_.text().find("Failed to unmarshal " + m.error().Message()), std::string::npos) << log_.text();

  FailingReader broken;
  m = ReadMetadata(broken);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "pipe broke");
  EXPECT_NE(log_.text().find("Failed to read from stream pipe broke"), std::string::npos) << log_.text();
}

TEST_F(StreamHelpersTest, CreateFileAndWriteStream) {
  io::StringReader in("first");
  ASSERT_FALSE(writeStreamToFile(dir_ + "/a/b", in, "f.txt"));
  EXPECT_EQ(*fs::OSFS().ReadFile(dir_ + "/a/b/f.txt"), "first");
  EXPECT_EQ(fs::OSFS().Stat(dir_ + "/a/b")->mode, 0750u);
  // The file already holds the five bytes of "first", so reading back exactly "2" shows that the
  // old content is replaced, not overwritten in part.
  ASSERT_FALSE(CreateFile(dir_ + "/a/b", "f.txt", "2"));
  EXPECT_EQ(*fs::OSFS().ReadFile(dir_ + "/a/b/f.txt"), "2");

  // The folder d/x does not exist and is not made for a name with a slash in it, so this fails;
  // the log gives just the last element, y.
  EXPECT_TRUE(CreateFile(dir_ + "/d", "x/y", "z"));
  EXPECT_NE(log_.text().find("Failed to create file y with error "), std::string::npos) << log_.text();
  EXPECT_FALSE(fs::OSFS().Stat(dir_ + "/d/x"));

  FailingReader broken;
  EXPECT_TRUE(writeStreamToFile(dir_, broken, "g"));
  // A read that fails must not leave a file under the target name.
  EXPECT_FALSE(fs::OSFS().Stat(dir_ + "/g"));
}

}  // namespace
}  // namespace nerith::export_
