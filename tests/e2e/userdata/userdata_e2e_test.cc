// `show` and `validate` through the real nerith-edge executable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pkg/version/version.h"
#include "tests/support/support.h"

namespace ts = nerith::testsupport;

namespace {

// These tests run the real executable as a child process and check its exit status, standard
// output and standard error. The fixture gives each test its own home and work directory; Validate
// writes a document there and hands over to Exec, which returns an Outcome. Invalid builds the
// expected text of schema errors, while FillTemplate turns the output of `show user-data-template`
// into a document for `validate`, tying the two commands together. DevBuild picks the expectations
// of the schema and template tests, since the internal cluster key appears in development builds.
bool DevBuild() { return std::string_view(nerith::version::BuildKind) == "dev"; }

using ts::ReadFile;
using ts::WriteFile;

// What a run of the binary left, plus the first line of its standard error.
struct Outcome : ts::ProcResult {
  // Without a newline, find gives npos and substr returns the whole text, so a one-line error with
  // no line end still compares correctly and empty output gives "".
  std::string FirstErrLine() const { return err.substr(0, err.find('\n')); }
};

class UserDataE2E : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body. The check on dir_ comes before work_ is
  // built, because an empty dir_ would turn it into "/work" at the root of the file system.
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    work_ = dir_ + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
  }
  // TearDown runs while tmp_ still exists. A test that takes write permission from the work
  // directory gets it back here, since entries cannot be removed from a directory without it.
  void TearDown() override { ::chmod(work_.c_str(), 0755); }

  // Runs the binary with `args` in the work directory.
  Outcome Exec(std::vector<std::string> args) {
    // The braces build the Outcome from the ProcResult it derives from. With inherit_env off the
    // child sees just HOME and PATH, so settings such as NO_COLOR in the caller's shell cannot
    // change the output.
    return {ts::RunNerithEdge(std::move(args),
                              {.env = {"HOME=" + dir_, "PATH=/usr/bin:/bin"}, .inherit_env = false, .dir = work_})};
  }

  // The relative file name works because Exec starts the binary in work_. The same name is used on
  // each call, so a loop over cases leaves one file.
  Outcome Validate(const std::string& content) {
    WriteFile(work_ + "/user-data.yaml", content);
    return Exec({"validate", "--user-data-file-path", "user-data.yaml"});
  }

  ts::TempDir tmp_{"userdata-e2e"};
  std::string dir_, work_;
};

// The error line of a schema failure with the given violations, as written
// to standard error that is not a terminal: plain text.
std::string Invalid(const std::vector<std::string>& violations) {
  std::string joined;
  // The separator goes before each violation but the first: {"a", "b"} gives "Error: invalid JSON:
  // a; b". Violations must be listed in the order the program prints them, because the line is
  // compared whole.
  for (const auto& v : violations) joined += (joined.empty() ? "" : "; ") + v;
  return "Error: invalid JSON: " + joined;
}

// The single quotes belong to the message. Each slash in a longer path needs a name after it, so
// "/dev/nvme0n1" matches, "/dev/" fails on its last slash and "sda" fails for want of a leading
// one.
const char* const kPattern = "'^(auto|/|(/[a-zA-Z0-9_-]+)+)$'";

TEST_F(UserDataE2E, ValidateReportsEachKindOfProblem) {
  struct Case {
    const char* name;
    std::string content;
    // Compared with the whole first line of standard error, not as a prefix. An error that runs
    // over several lines, like the unmarshal one, is therefore given up to its first line end.
    std::string error_line;
  } cases[] = {
      {"missing header", "zorvik: {}\n", "Error: user data file does not have #cloud-config header"},
      {"header with comment", "#cloud-config # x\nzorvik: {}\n",
       "Error: user data file does not have #cloud-config header"},
      {"CR LF", "#cloud-config\r\nzorvik: {}\r\n", "Error: user data file does not have #cloud-config header"},
      {"invalid YAML", "#cloud-config\nzorvik: [\n",
       "Error: cannot parse input: invalid YAML format: yaml: line 3, column 1: end of sequence flow not found"},
      {"header only", "#cloud-config\n", Invalid({"(root): Invalid type. Expected: object, given: null"})},
      {"no agent block", "#cloud-config\nenv: [A=1]\n", Invalid({"(root): zorvik is required"})},
      {"wrong type", "#cloud-config\nzorvik:\n  debug: 3\n",
       Invalid({"zorvik.debug: Invalid type. Expected: [null,boolean], given: integer"})},
      {"auto: yes stays a text", "#cloud-config\ninstall:\n  auto: yes\nzorvik: {}\n",
       Invalid({"install.auto: Invalid type. Expected: boolean, given: string"})},
      {"unknown key in a closed record", "#cloud-config\nzorvik:\n  site:\n    network:\n      proxy: {http: x}\n",
       Invalid({"zorvik.site.network: Additional property proxy is not allowed"})},
      {"bad enum", "#cloud-config\nzorvik:\n  installationMode: offline\n",
       Invalid({R"(zorvik.installationMode: zorvik.installationMode must be one of the following: "airgap", "connected")"})},
      {"bad device", "#cloud-config\ninstall:\n  device: /dev/\nzorvik: {}\n",
       Invalid({std::string("install.device: Does not match pattern ") + kPattern})},
      {"negative size", "#cloud-config\ninstall:\n  system:\n    size: -1\nzorvik: {}\n",
       Invalid({"install.system.size: Must be greater than or equal to 0"})},
      {"airgap and central",
       "#cloud-config\nzorvik:\n  installationMode: airgap\n  managementMode: central\n",
       "Error: failed to validate user data: cloudInit validation failed: cannot be airgap and centrally managed"},
      {"connected and local",
       "#cloud-config\nzorvik:\n  installationMode: connected\n  managementMode: local\n",
       "Error: failed to validate user data: cloudInit validation failed: cannot be connected and locally managed"},
      {"passes the schema, not the reader", "#cloud-config\ninstall:\n  no-format: maybe\nzorvik: {}\n",
       "Error: failed to unmarshal YAML into cloud init: yaml: unmarshal errors:"},
      {"a repeated key whose later value aliases the earlier", "#cloud-config\na: &x {}\nb: &y {k: *x}\na: *y\n",
       Invalid({"(root): zorvik is required"})},
      {"an unknown key through an alias of a later-replaced value",
       "#cloud-config\na: &x {bogus: 1}\nzorvik: *x\na: {}\n",
       Invalid({"zorvik: Additional property bogus is not allowed"})},
      {"a merged mapping gives a repeated key's last value",
       "#cloud-config\ns: &s {installationMode: connected, installationMode: airgap}\n"
       "zorvik: {<<: *s, managementMode: central}\n",
       "Error: failed to validate user data: cloudInit validation failed: cannot be airgap and centrally managed"},
      {"aliases of a long scalar", [] {
         std::string doc = "#cloud-config\nzorvik: {}\nbig: &s " + std::string(50'000, 'x') + "\nlist: [*s";
         for (int i = 1; i < 20'000; ++i) doc += ", *s";
         return doc + "]\n";
       }(),
       "Error: cannot parse input: invalid YAML format: yaml: line 4, column 808: aliases expand to more than "
       "10000000 bytes"},
      {"several problems",
       "#cloud-config\nunknown: 1\ninstall:\n  device: sda\nzorvik:\n  vip: {ip: 1, port: 2}\n  managementMode: x\n"
       "providerCredentials:\n  certificates: [a]\n",
       Invalid({std::string("install.device: Does not match pattern ") + kPattern,
                "providerCredentials.certificates: Invalid type. Expected: string, given: array",
                R"(zorvik.managementMode: zorvik.managementMode must be one of the following: "local", "central")",
                "zorvik.vip.ip: Invalid type. Expected: string, given: integer",
                "zorvik.vip: Additional property port is not allowed"})},
  };
  for (const auto& c : cases) {
    Outcome r = Validate(c.content);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.FirstErrLine(), c.error_line) << c.name;
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << c.name << ": no styles when not on a terminal";
    // The leading newline requires the usage text to start on a line of its own, after the error.
    EXPECT_NE(r.err.find("\nUsage:\n  nerith-edge validate [flags]\n"), std::string::npos) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// On a terminal the details are in bold, unless NO_COLOR asks for plain text.
TEST_F(UserDataE2E, ValidateStylesOnlyATerminalThatWantsColours) {
  WriteFile(work_ + "/user-data.yaml", "#cloud-config\nzorvik:\n  debug: 3\n");
  const std::string violation = "zorvik.debug: Invalid type. Expected: [null,boolean], given: integer";
  // The bold sequence is opened twice and reset twice, and the match is exact, so a single pair
  // would fail.
  const std::string bold = "\x1b[1m\x1b[1m" + violation + "\x1b[0m\x1b[0m";
  struct Case {
    std::string no_color;
    // NO_COLOR is in the environment in both cases; the first shows that an empty value still
    // allows styles.
    bool styled;
  } cases[] = {{"", true}, {"1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("NO_COLOR=" + c.no_color);
    // `script` gives the command a terminal and copies what it writes there.
    auto r = ts::RunProcess({"script", "-qec", ts::NerithEdgeBinary() + " validate -f user-data.yaml", "/dev/null"},
                            {.env = {"HOME=" + dir_, "PATH=/usr/bin:/bin", "TERM=dumb", "NO_COLOR=" + c.no_color},
                             .inherit_env = false,
                             .dir = work_});
    // The -e option makes `script` return the command's own exit status; without it the 1 would be
    // lost.
    EXPECT_EQ(r.status, 1) << r.out;
    // The terminal turns each newline into CR LF, hence "\r\n" at the end. Standard error shows up
    // in r.out because `script` copies all that the terminal receives to its standard output.
    EXPECT_NE(r.out.find("Error: invalid JSON: " + (c.styled ? bold : violation) + "\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.styled) << r.out;
  }
}

TEST_F(UserDataE2E, ValidateAcceptsGoodFiles) {
  // The second document collects the lenient cases: spaces after the header, an unknown top-level
  // key, a null selector list and an empty proxy. Its `no-format: yes` is accepted, although
  // `auto: yes` is refused as a string in the failure table.
  const char* good[] = {
      "#cloud-config\nzorvik: {}\n",
      "#cloud-config   \ninstall:\n  auto: true\n  device: auto\n  no-format: yes\n  partitions:\n    oem: {any: 1}\n"
      "zorvik:\n  installationMode: airgap\n  managementMode: local\n  site:\n    network:\n      httpProxy: ''\n"
      "      vxlanInterfaces: {v: {vxlanID: '7'}}\n    tags: {a: [1, {b: c}]}\n"
      "  imageRedirectWebhook:\n    podSelectors: null\n    namespaceSelectors: [{key: k, operator: In, x: 1}]\n"
      "externalKey: 1\n",
      "#cloud-config\ninstall:\n  device: /dev/nvme0n1\nzorvik:\n  installationMode: connected\n",
  };
  for (const char* g : good) {
    Outcome r = Validate(g);
    EXPECT_EQ(r.status, 0) << g << r.err;
    // The success message goes to standard error, not standard output.
    EXPECT_NE(r.err.find("user data validated successfully"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  }
}

TEST_F(UserDataE2E, ValidateWithoutFileOrFlag) {
  Outcome missing = Exec({"validate", "-f", "nope.yaml"});
  EXPECT_EQ(missing.status, 1);
  // rfind with position 0 tests for a prefix. The system's own reason follows the last colon and
  // is left out of the comparison.
  EXPECT_EQ(missing.FirstErrLine().rfind("Error: failed to read file: open nope.yaml: ", 0), 0u) << missing.err;

  Outcome noflag = Exec({"validate"});
  EXPECT_EQ(noflag.status, 1);
  EXPECT_EQ(noflag.FirstErrLine(), "Error: required flag(s) \"user-data-file-path\" not set");
  EXPECT_EQ(noflag.err.find("validated"), std::string::npos);
}

TEST_F(UserDataE2E, ShowPrintsTheVersionTable) {
  Outcome r = Exec({"show"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The padding is part of each match, so a version longer than seven characters would widen the
  // column and change all three rows.
  EXPECT_NE(r.out.find("│ Component           │ Version │"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│ Tarvo Agent Version │ v4.6.21 │"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("│ Morvent Version     │ v2.4.3  │"), std::string::npos) << r.out;
}

TEST_F(UserDataE2E, SchemaMatchesTheGoldenFile) {
  Outcome r = Exec({"show", "user-data-schema"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (DevBuild()) {
    // A development build also shows the internal key.
    EXPECT_NE(r.out.find("\n    \"cluster\": {\n      \"title\": \"Cluster\""), std::string::npos) << r.out;
    // GTEST_SKIP returns from the test, so a development build never reaches the comparison with
    // the golden file.
    GTEST_SKIP() << "the golden schema is the one of a release build";
  }
  std::string golden = ReadFile(std::string(NERITH_SOURCE_DIR) + "/tests/e2e/userdata/testdata/user-data-schema.json");
  // Stops at a golden file that reads as empty, before the comparison would print the whole schema
  // as a difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(r.out, golden);
}

// Fills each placeholder the way its type comment describes.
std::string FillTemplate(const std::string& tmpl) {
  std::istringstream in(tmpl);
  std::string line, type, out;
  // The groups are the indentation, the key and the placeholder's name. The name need not equal
  // the key, and lines that do not match are copied unchanged.
  std::regex placeholder(R"(^(\s*)([A-Za-z_-]+): <([A-Za-z_-]+)>$)");
  while (std::getline(in, line)) {
    // "# type: " is 8 characters long, so substr(8) leaves the JSON text of the type, quotes
    // included. It stays in force until the next type comment.
    if (line.rfind("# type: ", 0) == 0) type = line.substr(8);
    std::smatch m;
    if (std::regex_match(line, m, placeholder)) {
      // The comparison is with the quoted JSON text: "object" gives `options: {}`, while a list
      // such as ["null","string"] equals none of the three and gives `zorvikPackage: null`.
      std::string value = type == "\"object\"" ? "{}" : type == "\"array\"" ? "[]" : type == "\"string\"" ? "''" : "null";
      line = m[1].str() + m[2].str() + ": " + value;
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(UserDataE2E, TemplateIsWrittenAndValidatesOnceFilled) {
  WriteFile(work_ + "/user-data.template", "old content that is replaced");
  Outcome r = Exec({"show", "user-data-template"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string file = ReadFile(work_ + "/user-data.template");
  // Standard output carries one newline more than the file.
  EXPECT_EQ(r.out, file + "\n");
  // The first key depends on the build: Cluster comes before Env where the internal key is shown.
  EXPECT_EQ(file.rfind(DevBuild() ? "#cloud-config\n\n# title: Cluster\n" : "#cloud-config\n\n# title: Env\n", 0), 0u)
      << file;
  EXPECT_NE(file.find("# title: Options\n# description: \n# type: \"object\"\noptions: <options>\n"), std::string::npos);
  EXPECT_NE(file.find("# type: [\"null\",\"string\"]\nzorvikPackage: <zorvikPackage>\n"), std::string::npos);
  EXPECT_EQ(file.find("cluster: <cluster>") != std::string::npos, DevBuild());
  EXPECT_NE(file.find("install: <install>\n"), std::string::npos);

  // Closes the loop between the commands: a template with neutral values in its placeholders must
  // pass the program's own validation.
  Outcome v = Validate(FillTemplate(file));
  EXPECT_EQ(v.status, 0) << FillTemplate(file) << v.err;
}

TEST_F(UserDataE2E, TemplateThatCannotBeWrittenIsPrintedThenFails) {
  // A directory in the template's place cannot be replaced by any user.
  ASSERT_EQ(::mkdir((work_ + "/user-data.template").c_str(), 0755), 0);
  Outcome r = Exec({"show", "user-data-template"});
  EXPECT_EQ(r.status, 1);
  // The template must reach standard output even though the run ends with status 1.
  EXPECT_EQ(r.out.rfind("#cloud-config\n", 0), 0u);
  EXPECT_NE(r.err.find("Error: "), std::string::npos);
}

}  // namespace
