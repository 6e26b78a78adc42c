#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace nerith::cli {
namespace {

// A small tree: a root without a run step, a persistent flag, a command that
// takes exactly one argument and one with a required flag.
struct Tree {
  Command root{"tool"};
  Command probe{"probe <host>"};
  Command need{"need"};
  Command fail{"fail"};
  bool debug = false;
  std::string outfile;
  bool zst = false;
  std::vector<std::string> ids;
  int count = 0;
  std::string must;
  std::vector<std::string> events;
  Args probe_args;
  Error init_error;

  Tree() {
    root.version = "v1.2.3";
    root.PersistentFlags().BoolVar(&debug, "debug", "", false, "debug logging");
    root.persistent_pre_run = [this](Command& c, const Args&) { events.push_back("persistent-pre-run:" + c.Name()); };
    root.OnInitialize([this] {
      events.push_back("init");
      return init_error;
    });
    probe.short_desc = "Probe a host";
    probe.args = ExactArgs(1);
    probe.Flags().StringVar(&outfile, "outfile", "o", "content", "output file name");
    probe.Flags().BoolVar(&zst, "zst", "", true, "compress");
    probe.Flags().StringSliceVar(&ids, "ids", "", {}, "profile ids");
    probe.Flags().IntVar(&count, "count", "n", 3, "how many");
    probe.pre_run = [this](Command&, const Args&) { events.push_back("pre-run"); };
    probe.run = [this](Command&, const Args& a) {
      events.push_back("run");
      probe_args = a;
    };
    need.Flags().StringVar(&must, "must", "m", "", "a value");
    EXPECT_FALSE(need.MarkFlagRequired("must"));
    need.run = [this](Command&, const Args&) { events.push_back("run"); };
    fail.run_e = [](Command&, const Args&) { return Error::New("it broke"); };
    root.AddCommand(probe);
    root.AddCommand(need);
    root.AddCommand(fail);
  }

  struct Run {
    int status;
    std::string out, err;
  };
  Run Exec(const Args& args) {
    std::ostringstream out, err;
    auto o = root.Execute(args, out, err);
    return {o.Status(), out.str(), err.str()};
  }
};

TEST(CliTest, FlagValuesAreParsedIncludingValuesThatLookLikeFlags) {
  struct Case {
    Args args;
    std::string outfile;
    bool zst;
    std::vector<std::string> ids;
    int count;
    Args positional;
  };
  const Case cases[] = {
      {{"probe", "h"}, "content", true, {}, 3, {"h"}},
      {{"probe", "--outfile", "--x", "h"}, "--x", true, {}, 3, {"h"}},
      {{"probe", "-o", "--debug", "h"}, "--debug", true, {}, 3, {"h"}},
      {{"probe", "--outfile=a=b", "--zst=false", "h"}, "a=b", false, {}, 3, {"h"}},
      {{"probe", "-ofile", "-n7", "h"}, "file", true, {}, 7, {"h"}},
      {{"probe", "-o=f", "--count", "-2", "h"}, "f", true, {}, -2, {"h"}},
      {{"probe", "--ids", "a,b", "--ids=c", "h"}, "content", true, {"a", "b", "c"}, 3, {"h"}},
      {{"--debug", "probe", "h", "--zst=0"}, "content", false, {}, 3, {"h"}},
      {{"probe", "--", "--outfile"}, "content", true, {}, 3, {"--outfile"}},
      // A flag before the command name still belongs to that command.
      {{"--outfile", "o1", "probe", "h"}, "o1", true, {}, 3, {"h"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.Exec(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.outfile, c.outfile);
    EXPECT_EQ(t.zst, c.zst);
    EXPECT_EQ(t.ids, c.ids);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.probe_args, c.positional);
  }
}

TEST(CliTest, StepsRunInOrderAndOnlyForRunnableCommands) {
  {
    Tree t;
    auto r = t.Exec({"probe", "h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(t.events, (std::vector<std::string>{"init", "persistent-pre-run:probe", "pre-run", "run"}));
  }
  for (Args args : {Args{}, Args{"--help"}, Args{"probe", "-h"}, Args{"--version"}, Args{"-v"}}) {
    Tree t;
    auto r = t.Exec(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(t.events.empty()) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.err.empty());
  }
  EXPECT_EQ(Tree().Exec({"--version"}).out, "tool version v1.2.3\n");
  Tree t;
  auto help = t.Exec({});
  EXPECT_NE(help.out.find("Usage:\n  tool [command]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("probe       Probe a host"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("help        Help about any command"), std::string::npos);
  EXPECT_EQ(help.out.find("completion"), std::string::npos) << "completion is hidden";
  auto sub = t.Exec({"help", "probe"});
  EXPECT_NE(sub.out.find("Probe a host\n\nUsage:\n  tool probe <host> [flags]"), std::string::npos) << sub.out;
  EXPECT_NE(sub.out.find("  -o, --outfile string   output file name (default \"content\")"), std::string::npos)
      << sub.out;
  EXPECT_NE(sub.out.find("      --zst              compress (default true)"), std::string::npos);
  EXPECT_NE(sub.out.find("Global Flags:\n      --debug   debug logging"), std::string::npos);
}

TEST(CliTest, FrameworkErrorsPrintErrorAndUsageWithStatusOne) {
  struct Case {
    Args args;
    std::string message;
    bool usage;
  };
  const Case cases[] = {
      {{"probe"}, "accepts 1 arg(s), received 0", true},
      {{"probe", "a", "b"}, "accepts 1 arg(s), received 2", true},
      {{"probe", "--nope", "h"}, "unknown flag: --nope", true},
      {{"probe", "-x", "h"}, "unknown shorthand flag: 'x' in -x", true},
      {{"probe", "h", "--outfile"}, "flag needs an argument: --outfile", true},
      {{"probe", "h", "--zst=maybe"}, "invalid argument \"maybe\" for \"--zst\" flag: parsing \"maybe\": invalid syntax",
       true},
      {{"probe", "h", "-n", "x"}, "invalid argument \"x\" for \"-n, --count\" flag: parsing \"x\": invalid syntax", true},
      {{"need"}, "required flag(s) \"must\" not set", true},
      {{"fail"}, "it broke", true},
      {{"prob"}, "unknown command \"prob\" for \"tool\"\n\nDid you mean this?\n\tprobe\n", false},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.Exec(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Usage:") != std::string::npos, c.usage) << r.err;
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "run"), 0);
  }
  // The argument check runs after the initialisation step; the required-flag
  // check after the pre-run steps.
  Tree t;
  t.Exec({"probe"});
  EXPECT_EQ(t.events, std::vector<std::string>{"init"});
  Tree n;
  n.Exec({"need"});
  EXPECT_EQ(n.events, (std::vector<std::string>{"init", "persistent-pre-run:need"}));
  // A second run of one tree forgets what the first one parsed.
  Tree ok;
  EXPECT_EQ(ok.Exec({"need", "-m", "v"}).status, 0);
  EXPECT_EQ(ok.Exec({"need"}).status, 1);
  EXPECT_EQ(ok.Exec({"--version"}).out, "tool version v1.2.3\n");
  EXPECT_EQ(ok.Exec({}).out.rfind("Usage:", 0), 0u);
}

TEST(CliTest, FailingInitialisationStepStopsBeforeAnyCommandStep) {
  Tree t;
  t.init_error = Error::New("$HOME is not defined");
  auto r = t.Exec({"probe", "h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: $HOME is not defined\n");
  EXPECT_EQ(t.events, std::vector<std::string>{"init"});
}

TEST(CliTest, LaterRegistrationOnOneVariableSetsTheDefaultInForce) {
  Command root("tool"), a("a"), b("b");
  bool zst = false;
  a.Flags().BoolVar(&zst, "zst", "", false, "create zst file from content");
  b.Flags().BoolVar(&zst, "zst", "", true, "(Optional) create zst file from content");
  EXPECT_TRUE(zst);
  bool seen = false;
  a.run = [&](Command&, const Args&) { seen = zst; };
  root.AddCommand(a);
  root.AddCommand(b);
  std::ostringstream out, err;
  EXPECT_EQ(root.Execute({"a"}, out, err).Status(), 0);
  EXPECT_TRUE(seen);
  // The help of the first command shows its own registered default.
  EXPECT_NE(a.UsageString().find("      --zst    create zst file from content\n"), std::string::npos) << a.UsageString();
}

TEST(CliTest, CompletionCommandListsCommandsAndFlags) {
  Tree t;
  auto cmds = t.Exec({"__complete", ""});
  EXPECT_EQ(cmds.out, "fail\nhelp\nneed\nprobe\n");
  auto flags = t.Exec({"__complete", "probe", "--"});
  EXPECT_NE(flags.out.find("--outfile\n"), std::string::npos);
  EXPECT_NE(flags.out.find("--debug\n"), std::string::npos);
  EXPECT_EQ(t.Exec({"__complete", "probe", "--outfile", ""}).out, "");
  auto script = t.Exec({"completion", "bash"});
  EXPECT_EQ(script.status, 0);
  EXPECT_NE(script.out.find("complete -o default -F __tool_complete tool"), std::string::npos);
}

}  // namespace
}  // namespace nerith::cli
