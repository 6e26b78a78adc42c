// Runs of the real nerith-edge with a password in a URL, or before the host
// of a registry, repository, proxy or address given without a scheme, one
// for each place such a text can come from. With --debug and --logfile,
// whatever the run writes (the log file, standard error, standard output, the
// files it stores) never holds the password in clear, the entries that name
// the text show it masked, and a registry login is stored under the bare host.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/encoding/base64.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/support/support.h"

namespace ts = nerith::testsupport;
using nlohmann::json;
using nerith::testing::PlatformServer;

namespace {

using ts::ClosedPort;

// Distinctive, so that nothing else a run writes holds it by chance.
const std::string kPassword = "Qm7-zK2-secr3t";
const std::string kUser = "bob:" + kPassword + "@";
// What kUser has to look like in output: the user name stays readable and the 14 characters of the
// password become five x's, so the mask does not give away the length.
const std::string kMasked = "bob:xxxxx@";

// Holds three platform servers and one closed port, all set up afresh for each test. Helpers such
// as FromMetadata and FromProfile prepare input files and return the command line that uses them.
// They do not start nerith-edge, so a whole table of cases can be prepared before the first run.
class SecretsE2E : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use the servers
  // without checking them again. TearDown still runs.
  void SetUp() override {
    work_ = tmp_.path();
    // All paths below are built as work_ + "/...". With an empty work_ they would point at the
    // root of the file system.
    ASSERT_FALSE(work_.empty());
    // The .keep files are there to make the folders exist: home and scratch become HOME and TMPDIR
    // of the runs, platform the fixtures folder of a server.
    ts::WriteFile(work_ + "/home/.keep", "");
    ts::WriteFile(work_ + "/scratch/.keep", "");
    // The outer "files" is the fixtures folder of files_, the inner one belongs to the path, as in
    // /files/tool.bin.
    ts::WriteFile(work_ + "/files/files/tool.bin", "tool");
    ts::WriteFile(work_ + "/platform/.keep", "");
    files_ = std::make_unique<PlatformServer>(nerith::testing::ServerOptions{.tls = false, .fixtures_dir = work_ + "/files"});
    ASSERT_TRUE(files_->Start()) << files_->StartError();
    platform_ = std::make_unique<PlatformServer>(nerith::testing::ServerOptions{.fixtures_dir = work_ + "/platform"});
    ASSERT_TRUE(platform_->Start()) << platform_->StartError();
    // The version fixtures go in before the server for this folder starts. The profile exports
    // come later, when a test calls FromProfile.
    nerith::testing::WriteAgentVersionFixtures(work_ + "/profiles", "reg.example/zorvik/agent:v4.6.21");
    profiles_ = std::make_unique<PlatformServer>(nerith::testing::ServerOptions{.fixtures_dir = work_ + "/profiles"});
    ASSERT_TRUE(profiles_->Start()) << profiles_->StartError();
    ASSERT_GT(closed_.port, 0);
  }

  // A metadata document of one profile with this content, under a name of
  // its own (the build works in /tmp/xqc-<name>).
  std::string Metadata(const std::string& label, json content) {
    // The label names both the file and the profile, so two cases with the same label would
    // overwrite each other's document before either of them ran.
    std::string path = work_ + "/" + label + ".json";
    // The braces matter to the json type: a list of pairs that start with a string becomes an
    // object, and one more pair of braces around it an array. "clusterProfiles" is therefore an
    // array holding one object with "name" and "content".
    ts::WriteFile(path, json{{"metadata", {{"name", "secrets-" + label + "-" + std::to_string(::getpid())}}},
                             {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", content}}}}}}}
                            .dump());
    return path;
  }
  // The output goes below out/, one of the folders StoredFiles reads back, so what the build packs
  // is searched for the password too.
  std::vector<std::string> FromMetadata(const std::string& md) {
    return {"build", "--build-from-metadata", "--metadata-file", md, "--outfile", work_ + "/out/c"};
  }
  // The build works in /tmp/xqc-<profile>: each test names its own, so that
  // no other build running at the same time holds that folder.
  std::vector<std::string> FromProfiles(const std::string& endpoint, const std::string& label = "table") {
    const std::string profile = "secrets-" + label + "-" + std::to_string(::getpid());
    return {"build", "--cluster-profile-ids", profile, "--project-id", "project-1", "--api-key", "key-1",
            "--nerith-endpoint", endpoint};
  }
  // A build from the one cluster profile "secrets-<label>-<pid>" of the
  // profile platform, whose one pack has this content (the YAML below the
  // pack values' "content:"), writing its document to docs/<label>.json.
  std::vector<std::string> FromProfile(const std::string& label, const std::string& content) {
    // The process id keeps the folder in /tmp apart from that of another test process running at
    // the same time. The same id names the profile, its export and its place on the server.
    const std::string id = "secrets-" + label + "-" + std::to_string(::getpid());
    const std::string src = work_ + "/export-" + label;
    // Going through dump() escapes the quotes and line breaks of the YAML, so the result can be
    // pasted into the JSON text below as it is. The caller's content must be indented deeper than
    // "  content:", which is why the cases start it with four spaces.
    const std::string pack = json{{"name", "tools"}, {"layer", "addon"}, {"version", "1.0"},
                                  {"values", "pack:\n  content:\n" + content}}
                                 .dump();
    ts::WriteFile(src + "/" + id + "/xqc.json",
                  R"({"metadata":{"name":"edge-tools"},"spec":{"clusterProfileTemplates":[{"name":"t","packs":[)" + pack +
                      "]}]}}");
    // The folders mirror the request path: the archive is found as
    // /v1/clusterprofiles/<id>/xqc/download, so "download" is a file name here.
    const std::string dest = work_ + "/profiles/v1/clusterprofiles/" + id + "/xqc";
    std::filesystem::create_directories(dest);
    // Packing the folder <id> from within src makes the entry <id>/xqc.json, with no path of this
    // machine in it. EXPECT is used because ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(ts::Run({"tar", "czf", dest + "/download", "-C", src, id}).status, 0);
    // Remembered for TearDown, which removes the working folder of this profile from /tmp.
    profileIds_.push_back(id);
    return {"build", "--cluster-profile-ids", id, "--project-id", "project-1", "--api-key", "key-1",
            "--nerith-endpoint", "https://" + profiles_->HostPort(), "--insecure", "--metadata-out-file",
            Document(label)};
  }
  // docs/ is not among the folders StoredFiles reads. The metadata document is checked by its file
  // mode instead.
  std::string Document(const std::string& label) const { return work_ + "/docs/" + label + ".json"; }

  // A content archive of one agent image, for deploy.
  std::string Archive() {
    const std::string src = work_ + "/archive-src";
    // The layout holds just its version marker, with no index and no blobs. That is enough for the
    // deploy cases, which look at how the registry address is logged and not at a finished push.
    ts::WriteFile(work_ + "/layout/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
    ts::WriteFile(src + "/content-metadata.json",
                  json{{"metadata", {{"name", "secrets-deploy"}}},
                       {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"zorvikImage", {{"image", "r/zorvik/agent:v1"}}}}}}}}}}}
                      .dump());
    ts::WriteFile(src + "/images/zorvik/.keep", "");
    // The inner archive has to exist before the next line packs all of src. Both are written
    // outside the folder they pack, so neither tries to contain itself.
    EXPECT_EQ(ts::Run({"tar", "cf", src + "/images/zorvik/agent-v1.tar", "-C", work_ + "/layout", "."}).status, 0);
    EXPECT_EQ(ts::Run({"tar", "cf", work_ + "/content.tar", "-C", src, "."}).status, 0);
    return work_ + "/content.tar";
  }

  // Every file the runs store: the registry logins, the chart registry's
  // logins, the home, the temporary and the output folders.
  std::string StoredFiles() {
    std::string all;
    // docker and helm are where DOCKER_CONFIG and HELM_REGISTRY_CONFIG point in the runs, home and
    // scratch are HOME and TMPDIR, and out takes the build's output.
    for (const char* dir : {"docker", "helm", "home", "scratch", "out"}) {
      // A folder that a run did not create sets this error instead of throwing, and the loop
      // passes on to the next folder.
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(work_ + "/" + dir, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The path is added along with the content, so a password that ends up in a file name is
        // found as well.
        if (it->is_regular_file()) all += it->path().string() + ":\n" + ts::ReadFile(it->path().string()) + "\n";
      }
    }
    return all;
  }
  // The hosts the stored registry login file holds a login for.
  std::set<std::string> LoginKeys() {
    std::set<std::string> keys;
    const std::string text = ts::ReadFile(work_ + "/docker/config.json");
    // Empty text is not JSON: parsing it would give a discarded value, on which value() throws. No
    // text therefore counts as no logins.
    if (text.empty()) return keys;
    // Kept in a variable of its own because items() refers to the object it is called on, which
    // has to outlive the loop.
    const json auths = json::parse(text, nullptr, false).value("auths", json::object());
    for (const auto& [k, v] : auths.items()) keys.insert(k);
    return keys;
  }

  // A build from profiles works in /tmp/xqc-<profile>; --metadata-only
  // leaves it for a later build.
  void TearDown() override {
    // Runs after a failed test too. An id whose folder was never made is no error for remove_all.
    for (const auto& id : profileIds_) std::filesystem::remove_all("/tmp/xqc-" + id);
  }

  // Declared first and so destroyed last: the servers, whose fixtures lie in this folder, are gone
  // before it is removed.
  ts::TempDir tmp_{"secrets-e2e"};
  std::vector<std::string> profileIds_;
  std::string work_;
  std::unique_ptr<PlatformServer> files_, platform_, profiles_;
  ClosedPort closed_;
};

// Builds a table of runs, each taking the password in by another way, then checks every run for
// two things: the password is nowhere in what it wrote, and the masked text is where an operator
// would look for it. The second check matters because a run that logged nothing would pass the
// first.
TEST_F(SecretsE2E, NoUrlPasswordInAnyOutput) {
  // Host and port without a scheme, so the same text fits into a URL, a bare address and the
  // expected log entries.
  const std::string files = files_->HostPort();
  const std::string platform = platform_->HostPort();
  const std::string closed = closed_.HostPort();
  // The space makes the host invalid, so the run has to complain about the proxy address and quote
  // it, which is where the password could slip out.
  const std::string badProxy = "http://" + kUser + "bad host:3128";
  // The platform's answer names a URL with a password too.
  platform_->Always("/v1/services/zorvik/version",
                    {.status = 404, .body = R"({"code":"NotFound","message":"no version at http://)" + kUser +
                                            R"(files.example.test/v1"})"});
  // The login itself uses "bob" and "pw", so kPassword enters through the text of the endpoint
  // alone. The same holds for the other credential files below.
  ts::WriteFile(work_ + "/creds-image.json",
                json{{"image", {{{"endpoint", "http://" + kUser + files + "/v2/"}, {"username", "bob"}, {"password", "pw"}}}}}.dump());
  ts::WriteFile(work_ + "/creds-image-bare.json",
                json{{"image", {{{"endpoint", kUser + files + "/v2/"}, {"username", "bob"}, {"password", "pw"}}}}}.dump());
  ts::WriteFile(work_ + "/creds-helm-bare.json",
                json{{"helm", {{{"endpoint", kUser + files + "/ocicharts"}, {"username", "bob"}, {"password", "pw"}}}}}.dump());
  ts::WriteFile(work_ + "/bundle.zst", "content");
  ts::WriteFile(work_ + "/creds-helm.json",
                json{{"helm", {{{"endpoint", "oci://" + kUser + files + "/charts"}, {"username", "bob"}, {"password", "pw"}}}}}.dump());
  // The repository text is passed through unchanged, so one helper serves http, oci and bare
  // addresses.
  auto chart = [](const std::string& repo) {
    return json{{"charts", {{{"repo", repo}, {"name", "mychart"}, {"version", "0.1.0"}}}}};
  };
  auto artifact = [](const std::string& source) { return json{{"artifacts", {{{"source", source}}}}}; };
  // Takes args by value and returns the longer copy, so the result of a helper can be extended in
  // place inside the table.
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Shown {
    std::string where;  // "log", "err" or "out"
    std::string text;   // the masked form that must show there
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // All of these have to appear. In a run without --logfile, "log" stands for standard error.
    std::vector<Shown> shown;
    // Left empty, the stored logins are not compared at all; it does not mean that there must be
    // none.
    std::set<std::string> logins = {};  // the hosts of the stored registry login file, when the run logs in
    // When set, the case runs twice and the file's mode is checked after each run.
    std::string document = {};  // the metadata document the run writes: readable by its owner only
  } cases[] = {
      {"artifact source",
       FromMetadata(Metadata("artifact", artifact("http://" + kUser + files + "/files/missing.bin"))),
       {},
       {{"log", "adding artifact: {http://" + kMasked + files + "/files/missing.bin"},
        {"log", "level=fatal msg=\"failed to download http://" + kMasked + files + "/files/missing.bin"}}},
      {"chart repository",
       FromMetadata(Metadata("chart", chart("http://" + kUser + files + "/charts"))),
       {},
       {{"log", "adding chart: {http://" + kMasked + files + "/charts mychart 0.1.0"}}},
      {"OCI chart repository",
       FromMetadata(Metadata("oci-chart", chart("oci://" + kUser + files + "/charts"))),
       {},
       {{"log", kMasked + files + "/charts/mychart:0.1.0"}}},
      {"chart registry login",
       with(FromMetadata(Metadata("oci-login", chart("oci://" + kUser + files + "/charts"))),
            {"--cred-file-path", work_ + "/creds-helm.json"}),
       {},
       {{"log", "Logging in to helm registry oci://" + kMasked + files + "/charts"},
        {"log", "Cosign successfull login for " + files}}},
      {"image registry login",
       with(FromMetadata(Metadata("registry", json::object())), {"--cred-file-path", work_ + "/creds-image.json"}),
       {},
       {{"log", "Logging in to registry http://" + kMasked + files + "/v2/"}},
       {files}},
      {"image registry login, no scheme",
       with(FromMetadata(Metadata("registry-bare", json::object())), {"--cred-file-path", work_ + "/creds-image-bare.json"}),
       {},
       {{"log", "Logging in to registry " + kMasked + files + "/v2/"}, {"log", "Cosign successfull login for " + files}},
       {files}},
      {"deploy registry",
       {"deploy", "-e", Archive(), "-r", "http://" + kUser + files + "/proj", "-u", "bob", "-p", "pw", "--insecure"},
       {},
       {{"log", "Loading images to target registry: http://" + kMasked + files + "/proj"}}},
      {"deploy registry, no scheme",
       {"deploy", "-e", Archive(), "-r", kUser + files + "/proj", "-u", "bob", "-p", "pw", "--insecure"},
       {},
       {{"log", "Cosign successfull login for " + files},
        {"log", "Loading images to target registry: " + kMasked + files + "/proj"}},
       {files}},
      {"chart repository, no scheme",
       FromMetadata(Metadata("chart-bare", chart(kUser + files + "/charts"))),
       {},
       {{"log", "adding chart: {" + kMasked + files + "/charts mychart 0.1.0"},
        {"log", kMasked + files + "/charts\\\": not an http or https URL"}}},
      {"artifact source, no scheme",
       with(FromProfile("artifact-bare", "    artifacts:\n      - source: " + kUser + files + "/files/tool.bin\n"),
            {"--trace"}),
       {},
       {{"log", "pack values pack:\\n  content:\\n    artifacts:\\n      - source: " + kMasked + files + "/files/tool.bin"},
        {"log", "adding artifact: {" + kMasked + files + "/files/tool.bin"},
        {"log", "level=fatal msg=\"failed to download " + kMasked + files +
                    "/files/tool.bin: unsupported protocol scheme \\\"bob\\\"\""}},
       {},
       Document("artifact-bare")},
      {"artifact source, no scheme, --metadata-only",
       with(FromProfile("artifact-bare-md", "    artifacts:\n      - source: " + kUser + files + "/files/tool.bin\n"),
            {"--metadata-only"}),
       {},
       {{"log", "writing metadata file"}},
       {},
       Document("artifact-bare-md")},
      // Stored under the host and port, never under the user information.
      {"artifact sources without a path",
       FromMetadata(Metadata("artifact-host", json{{"artifacts", {{{"source", kUser + files}},
                                                                  {{"source", "http://" + kUser + files + "/"}}}}})),
       {},
       {{"log", "artifacts " + kMasked + files + " and http://" + kMasked + files +
                    "/ would both be stored as /tmp/xqc-secrets-artifact-host-" + std::to_string(::getpid()) +
                    "/artifacts/" + files}}},
      {"chart repository, no scheme, from profiles",
       FromProfile("chart-bare-profile", "    charts:\n      - repo: " + kUser + files +
                                             "/charts\n        name: mychart\n        version: 0.1.0\n"),
       {},
       {{"log", "adding chart: {" + kMasked + files + "/charts mychart 0.1.0"},
        {"log", kMasked + files + "/charts\\\": not an http or https URL"}},
       {},
       Document("chart-bare-profile")},
      {"chart registry login, no scheme",
       with(FromMetadata(Metadata("oci-login-bare", chart(kUser + files + "/ocicharts"))),
            {"--cred-file-path", work_ + "/creds-helm-bare.json", "--insecure"}),
       {},
       {{"log", "Logging in to helm registry " + kMasked + files + "/ocicharts"},
        {"log", "Failed to login to helm registry login to " + files + ": status 404"}}},
      {"upload address, no scheme",
       {"upload", "-f", work_ + "/bundle.zst", "--token", "1", kUser + closed},
       {},
       {{"log", "invalid appliance address \\\"" + kMasked + closed + "\\\""}}},
      {"platform endpoint, request dumps",
       with(FromProfiles("http://" + kUser + platform), {"--insecure", "--trace"}),
       {"PRINT_HTTP=true", "LOG_REQUEST=true"},
       {{"err", "Host: " + platform + "\r\n"},
        {"err", "no version at http://" + kMasked + "files.example.test/v1"},
        {"out", "GET /v1/services/zorvik/version"}}},
      {"platform endpoint, retried",
       with(FromProfiles("http://" + kUser + closed), {"--trace"}),
       {},
       {{"out", "error: Get https://" + kMasked + closed + "/v1/"}, {"log", "Get https://" + kMasked + closed + "/v1/"}}},
      {"HTTP_PROXY",
       FromMetadata(Metadata("http-proxy", artifact("http://files.example.test/tool.bin"))),
       {"HTTP_PROXY=" + badProxy},
       {{"log", kMasked + "bad host:3128"}}},
      {"HTTP_PROXY, no scheme",
       FromMetadata(Metadata("http-proxy-bare", artifact("http://files.example.test/tool.bin"))),
       {"HTTP_PROXY=" + kUser + "bad host:3128"},
       {{"log", "invalid proxy address \\\"" + kMasked + "bad host:3128\\\""}}},
      {"HTTPS_PROXY",
       FromMetadata(Metadata("https-proxy", artifact("https://files.example.test/tool.bin"))),
       {"HTTPS_PROXY=" + badProxy},
       {{"log", kMasked + "bad host:3128"}}},
      {"command error",
       {"validate", "-f", "http://" + kUser + files + "/user-data.yaml"},
       {},
       {{"err", "Error: failed to read file: open http://" + kMasked + files + "/user-data.yaml"}}},
      // Command lines that do not parse.
      {"unknown command", {"http://" + kUser + files}, {}, {{"err", "Error: unknown command \"http://" + kMasked + files}}},
      {"unknown shorthand flag",
       {"build", "-Xhttp://" + kUser + files},
       {},
       {{"err", "Error: unknown shorthand flag: 'X' in -Xhttp://" + kMasked + files}}},
      {"bad flag value",
       {"build", "--zst=http://" + kUser + files},
       {},
       {{"err", "Error: invalid argument \"http://" + kMasked + files + "\" for \"--zst\" flag"}}},
  };
  for (const auto& c : cases) {
    // A run that writes a metadata document runs twice: logging into the log
    // file, then (without --logfile) to standard error, where the entries
    // expected in the log then show.
    for (const bool toFile : c.document.empty() ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
      SCOPED_TRACE(toFile ? "--logfile" : "standard error");
      // c refers to an element of the array, so the pointer difference is its index: the first
      // case logs to 0.log, the third to 2.log. No case reads the entries of another.
      const std::string log = work_ + "/" + std::to_string(&c - cases) + ".log";
      // The global flags come before the command, so they are also present in the cases whose
      // command or flags do not parse.
      std::vector<std::string> args = {"--debug"};
      if (toFile) args.insert(args.end(), {"--logfile", log});
      args.insert(args.end(), c.args.begin(), c.args.end());
      // This is the whole environment, since nothing is inherited: a proxy or a registry login set
      // on the machine running the tests cannot change a result.
      std::vector<std::string> env = {"HOME=" + work_ + "/home", "PATH=/usr/bin:/bin", "TMPDIR=" + work_ + "/scratch",
                                      "DOCKER_CONFIG=" + work_ + "/docker",
                                      "HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json"};
      env.insert(env.end(), c.env.begin(), c.env.end());
      // The login file of an earlier run would add its hosts to LoginKeys, which is compared as a
      // whole set. The other folders are kept, so a password stored by one case is reported for
      // the later ones too; the first failure points to the source.
      std::filesystem::remove_all(work_ + "/docker");
      // Writing to a file that already exists keeps its old mode. Without this the second run
      // could pass on the mode set by the first.
      if (!c.document.empty()) std::filesystem::remove(c.document);
      auto r = ts::RunNerithEdge(args, {.env = env, .inherit_env = false, .dir = work_, .timeout_seconds = 120});
      // The exit status is otherwise left open, as many of these runs are meant to fail. What
      // counts is that they ended within the time limit and what they wrote.
      EXPECT_NE(r.status, -1) << c.name << ": the run did not end";
      // Without --logfile, "log" and "err" hold the same text, so the expectations of the table
      // apply unchanged to both passes.
      const std::map<std::string, std::string> outputs = {
          {"log", toFile ? ts::ReadFile(log) : r.err}, {"err", r.err}, {"out", r.out}, {"stored files", StoredFiles()}};
      for (const auto& [where, text] : outputs) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << c.name << ", " << where << ":\n" << text;
      }
      for (const auto& s : c.shown) {
        // at() throws for a name that is not in the map, so a misspelt "where" in the table fails
        // instead of searching an empty text.
        const std::string& text = outputs.at(s.where);
        EXPECT_NE(text.find(s.text), std::string::npos) << c.name << ", " << s.where << " lacks " << s.text << ":\n" << text;
      }
      // Comparing whole sets also rejects an extra entry: next to the expected host and port, a
      // key such as "bob:...@" with the same host would fail.
      if (!c.logins.empty()) EXPECT_EQ(LoginKeys(), c.logins) << c.name;
      if (!c.document.empty()) {
        struct stat st {};
        // Ends the whole test when the document is missing, so the cases after it do not run. The
        // mode below would otherwise be read from the zeroed struct.
        ASSERT_EQ(::stat(c.document.c_str(), &st), 0) << c.name << ":\n" << r.err;
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      }
    }
  }
}

// User information given with the platform endpoint makes the Authorization
// header and nothing else: the Host header and the request line carry the
// host and port only.
TEST_F(SecretsE2E, PlatformEndpointUserInfoStaysOutOfTheHostHeader) {
  // The label "host" gives this build a working folder of its own, apart from the "table" one that
  // the other test uses.
  std::vector<std::string> args = FromProfiles("https://" + kUser + platform_->HostPort(), "host");
  args.push_back("--insecure");
  auto r = ts::RunNerithEdge(args,
                             {.env = {"HOME=" + work_ + "/home", "PATH=/usr/bin:/bin", "TMPDIR=" + work_ + "/scratch"},
                              .inherit_env = false,
                              .dir = work_,
                              .timeout_seconds = 120});
  EXPECT_NE(r.status, -1) << "the run did not end";
  // The result is judged by what the server received, not by how the build ended; this test sets
  // up no answers on the server.
  const auto requests = platform_->Requests();
  // With no requests the loop below would check nothing and the test would pass.
  ASSERT_FALSE(requests.empty()) << r.err;
  for (const auto& q : requests) {
    // The comparison is exact, so a header of the form "bob:...@host:port" fails.
    EXPECT_EQ(q.Header("Host"), platform_->HostPort()) << q.raw_path;
    EXPECT_TRUE(q.raw_path.starts_with("/")) << q.raw_path;
    // Basic authentication encodes "user:password" without the "@" that ends kUser, so the text is
    // put together anew here.
    EXPECT_EQ(q.Header("Authorization"), "Basic " + nerith::encoding::Base64Encode("bob:" + kPassword)) << q.raw_path;
  }
}

}  // namespace
