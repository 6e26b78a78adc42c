// The image tool: registry login, image save into an OCI image layout and
// layout load into a registry.
//
//   image-tool login <host> -u <user> --password-stdin
//   image-tool save <ref> --dir <dir> [--allow-insecure-registry=true] [--platform linux/<arch>]
//   image-tool load --dir <dir> --registry <registry> [--allow-insecure-registry=true]
//
// The password of a login is read from standard input (a trailing line end
// is dropped), never taken as an argument: arguments are visible to every
// local user. A failure ends with status 1 and its reason on standard error;
// a registry whose certificate is not trusted ends it with status 2, since
// trying again cannot help.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/error.h"
#include "platform/logging/mask.h"
#include "platform/oci/credentials.h"
#include "platform/oci/image.h"
#include "platform/oci/layout.h"
#include "platform/oci/reference.h"
#include "platform/oci/registry.h"
#include "platform/oci/transport.h"

namespace {

using nerith::Error;
using nerith::Result;
namespace oci = nerith::oci;

// The command word in argv[1] picks Login, Save or Load, and each of them parses the rest with
// ParseArgs against its own table of known flags. The helpers below then turn flag text into
// checked values, and the work is handed to the oci library. Each command returns an Error, empty
// on success, which main alone prints and turns into the exit status.
constexpr const char* kUsage =
    "Usage:\n"
    "  image-tool login <host> -u <user> --password-stdin\n"
    "  image-tool save <ref> --dir <dir> [--allow-insecure-registry=true] [--platform linux/<arch>] [--jobs N]\n"
    "  image-tool load --dir <dir> --registry <registry> [--allow-insecure-registry=true] [--jobs N]\n";

// Flags are keyed by their name with its dashes, as in "--dir", and a repeated flag keeps its last
// value. Positional arguments keep their order.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> flags;
};

// Flags take "--name value" or "--name=value"; boolean flags may stand alone.
Result<Args> ParseArgs(int argc, char** argv, int start, const std::map<std::string, bool>& known) {
  Args a;
  for (int i = start; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is too short to be a flag and counts as a positional argument.
    if (arg.size() > 1 && arg[0] == '-') {
      std::string name = arg, value;
      bool has_value = false;
      // The split is at the first '=', so "--dir=a=b" gives the name "--dir" and the value "a=b".
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
      }
      auto it = known.find(name);
      if (it == known.end()) return nerith::Fail(Error::Format("unknown flag {}", name));
      bool boolean = it->second;
      if (!has_value) {
        // A boolean flag never takes the next argument: "--password-stdin false" sets it to true
        // and leaves "false" as a positional argument. Turning it off needs the "=false" form.
        if (boolean) {
          value = "true";
        } else {
          if (i + 1 >= argc) return nerith::Fail(Error::Format("flag {} needs a value", name));
          // The next argument is taken whatever it looks like, so "--dir --jobs" sets the
          // directory to "--jobs".
          value = argv[++i];
        }
      }
      a.flags[name] = value;
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// An absent flag reads as false, while a value outside the four spellings, such as "yes", is an
// error rather than a silent false.
Result<bool> BoolFlag(const Args& a, const std::string& name) {
  auto it = a.flags.find(name);
  if (it == a.flags.end()) return false;
  if (it->second == "true" || it->second == "1") return true;
  if (it->second == "false" || it->second == "0") return false;
  return nerith::Fail(Error::Format("flag {}: \"{}\" is not true or false", name, it->second));
}

// An absent flag and an empty one look the same to the caller, so "--dir=" is refused just like a
// missing --dir.
std::string Flag(const Args& a, const std::string& name) {
  auto it = a.flags.find(name);
  return it == a.flags.end() ? std::string() : it->second;
}

Result<int> Jobs(const Args& a) {
  std::string v = Flag(a, "--jobs");
  if (v.empty()) return 4;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // *end catches trailing text such as "8x". A number too large for long comes back from strtol
  // clamped to the end of its range, so the range check refuses it too.
  if (!end || *end || n < 1 || n > 64) return nerith::Fail(Error::Format("--jobs: \"{}\" is not 1..64", v));
  return static_cast<int>(n);
}

// Standard input to its end, less one trailing line end.
Result<std::string> ReadPassword() {
  constexpr size_t kMax = 64 << 10;
  std::string pass;
  char buf[4096];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, stdin);
    pass.append(buf, n);
    // Checking after each chunk bounds the memory used to the limit plus one buffer. The line end
    // still counts here, so 65536 bytes followed by a newline are refused.
    if (pass.size() > kMax) return nerith::Fail(Error::New("password on standard input is longer than 64 KiB"));
    // fread comes back short only at the end of input or on an error; the ferror check after the
    // loop tells the two apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(stdin)) return nerith::Fail(Error::New("cannot read the password from standard input"));
  // The newline has to go first for "pw\r\n" to become "pw". Only one is dropped, so "pw\n\n"
  // keeps a newline.
  if (pass.ends_with('\n')) pass.pop_back();
  if (pass.ends_with('\r')) pass.pop_back();
  return pass;
}

Error Login(int argc, char** argv) {
  auto a = ParseArgs(argc, argv, 2, {{"-u", false}, {"--username", false}, {"--password-stdin", true}});
  if (!a) return a.error();
  if (a->positional.size() != 1) return Error::New("login needs exactly one registry host");
  // When both spellings are given, -u wins, even with an empty value.
  std::string user = a->flags.contains("-u") ? Flag(*a, "-u") : Flag(*a, "--username");
  auto from_stdin = BoolFlag(*a, "--password-stdin");
  if (!from_stdin) return from_stdin.error();
  // User information before the host ("bob:pw@reg:5000") is no part of the
  // key a later pull looks the login up under.
  const std::string host = a->positional[0].substr(nerith::logging::HostUserInfoLength(a->positional[0]));
  if (host.empty()) return Error::New("login needs a registry host");
  std::string pass;
  if (*from_stdin) {
    auto p = ReadPassword();
    if (!p) return p.error();
    pass = std::move(*p);
  }
  // Empty credentials would only overwrite a working login for the host.
  if (user.empty() && pass.empty()) {
    fmt::print("No credentials given for {}; nothing stored\n", host);
    return {};
  }
  if (auto err = oci::StoreCredentials(oci::DockerConfigPath(), host, user, pass)) {
    return Error::Wrap("login " + host, err);
  }
  fmt::print("Login stored for {}\n", host);
  return {};
}

// The flags, the reference and the platform are all checked before Layout::Create, so a mistyped
// argument ends the command before a layout is created or a registry client set up.
Error Save(int argc, char** argv) {
  auto a = ParseArgs(argc, argv, 2,
                     {{"--dir", false}, {"--allow-insecure-registry", true}, {"--platform", false}, {"--jobs", false}});
  if (!a) return a.error();
  if (a->positional.size() != 1) return Error::New("save needs exactly one image reference");
  std::string dir = Flag(*a, "--dir");
  if (dir.empty()) return Error::New("save needs --dir");
  auto insecure = BoolFlag(*a, "--allow-insecure-registry");
  if (!insecure) return insecure.error();
  auto jobs = Jobs(*a);
  if (!jobs) return jobs.error();
  auto ref = oci::ParseReference(a->positional[0]);
  if (!ref) return ref.error();
  oci::SaveOptions opts;
  opts.jobs = *jobs;
  // Without --platform, opts keeps the platform that SaveOptions starts with.
  if (std::string p = Flag(*a, "--platform"); !p.empty()) {
    auto plat = oci::ParsePlatform(p);
    if (!plat) return plat.error();
    opts.platform = *plat;
  }
  auto layout = oci::Layout::Create(dir);
  if (!layout) return layout.error();
  oci::ClientOptions co;
  co.insecure = *insecure;
  oci::Registry reg(ref->registry, co);
  auto saved = oci::SaveImage(reg, *ref, *layout, opts);
  if (!saved) return Error::Wrap("save " + ref->String(), saved.error());
  fmt::print("Saved {} {}\n", ref->String(), saved->digest);
  return {};
}

// As in Save, the arguments are checked first; the layout is then opened, not created. The client
// is made for the registry part of the target, while LoadLayout receives the whole target.
Error Load(int argc, char** argv) {
  auto a = ParseArgs(argc, argv, 2,
                     {{"--dir", false}, {"--registry", false}, {"--allow-insecure-registry", true}, {"--jobs", false}});
  if (!a) return a.error();
  if (!a->positional.empty()) return Error::Format("load takes no argument \"{}\"", a->positional[0]);
  std::string dir = Flag(*a, "--dir");
  if (dir.empty()) return Error::New("load needs --dir");
  std::string registry = Flag(*a, "--registry");
  if (registry.empty()) return Error::New("load needs --registry");
  auto insecure = BoolFlag(*a, "--allow-insecure-registry");
  if (!insecure) return insecure.error();
  auto jobs = Jobs(*a);
  if (!jobs) return jobs.error();
  auto target = oci::ParseLoadTarget(registry);
  if (!target) return target.error();
  auto layout = oci::Layout::Open(dir);
  if (!layout) return layout.error();
  oci::ClientOptions co;
  co.insecure = *insecure;
  oci::Registry reg(target->registry, co);
  auto loaded = oci::LoadLayout(reg, *target, *layout, *jobs);
  if (!loaded) return loaded.error();
  for (const auto& l : *loaded) fmt::print("Pushed {} {}\n", l.reference, l.digest);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "{}", kUsage);
    return 1;
  }
  std::string cmd = argv[1];
  // Requested help goes to standard output with status 0; a missing command prints the same text
  // to standard error with status 1.
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    fmt::print("{}", kUsage);
    return 0;
  }
  Error err;
  if (cmd == "login") {
    err = Login(argc, argv);
  } else if (cmd == "save") {
    err = Save(argc, argv);
  } else if (cmd == "load") {
    err = Load(argc, argv);
  } else {
    err = Error::Format("unknown command \"{}\"", cmd);
  }
  if (err) {
    fmt::print(stderr, "Error: {}\n", err.Message());
    // Save adds a prefix with Error::Wrap before its error gets here, so status 2 depends on the
    // kTLSVerify kind staying visible through wrapping.
    return err.Is(oci::http::kTLSVerify) ? 2 : 1;
  }
  return 0;
}
