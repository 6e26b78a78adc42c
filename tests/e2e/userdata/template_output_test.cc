// `show user-data-template` writes its file whole or not at all.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace ts = nerith::testsupport;

namespace {

// A write beyond the file-size limit fails as one on a full disk would: the
// template is printed, the run fails, and the folder holds what it held
// before: no cut template under the name, no temporary file beside it.
TEST(TemplateOutputE2E, TemplateThatCannotBeWrittenWholeLeavesTheFolderAsItWas) {
  ts::TempDir tmp("template-e2e");
  const std::vector<std::string> env = {"HOME=" + tmp.path(), "PATH=/usr/bin:/bin"};
  // The image tool is put in place first, outside the limit.
  ASSERT_EQ(ts::RunNerithEdge({"--version"}, {.env = env, .inherit_env = false}).status, 0);
  struct Case {
    const char* name;
    std::string existing;  // "" for none
  } cases[] = {{"no template yet", ""}, {"an earlier template", "#cloud-config\nkept: as it was\n"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string work = tmp.path() + "/work-" + std::to_string(n++);
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    if (!c.existing.empty()) ts::WriteFile(work + "/user-data.template", c.existing);
    auto r = ts::RunProcess({"prlimit", "--fsize=500", ts::NerithEdgeBinary(), "show", "user-data-template"},
                            {.env = env, .inherit_env = false, .dir = work});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("#cloud-config\n\n", 0), 0u) << c.name;
    EXPECT_GT(r.out.size(), 500u) << c.name << ": the template no longer needs more than the limit";
    EXPECT_NE(r.err.find("Failed to write data into file user-data.template with error write "
                         "./user-data.template.partial-"),
              std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(": file too large\n"), std::string::npos) << c.name << "\n" << r.err;
    if (c.existing.empty()) {
      EXPECT_EQ(ts::ListDir(work), std::vector<std::string>{}) << c.name;
    } else {
      EXPECT_EQ(ts::ListDir(work), std::vector<std::string>{"user-data.template"}) << c.name;
      EXPECT_EQ(ts::ReadFile(work + "/user-data.template"), c.existing) << c.name;
    }
  }
}

}  // namespace
