#include "platform/oci/image.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/logging/mask.h"

namespace nerith::oci {
namespace {

// Indexes below the top one that an image may nest: deeper chains are refused
// on save and on load alike, before they cost a request or a stack frame each.
constexpr int kMaxIndexDepth = 2;

// Runs fn over the items with at most `jobs` threads; the first error wins and
// stops the rest from starting.
template <typename T>
Error ForEachParallel(const std::vector<T>& items, int jobs, const std::function<Error(const T&)>& fn) {
  if (items.empty()) return {};
  size_t n = std::min<size_t>(items.size(), static_cast<size_t>(std::max(jobs, 1)));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  Error first;
  auto worker = [&] {
    while (!failed.load()) {
      size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      if (Error e = fn(items[i])) {
        std::lock_guard lock(mu);
        if (!first) first = e;
        failed.store(true);
        return;
      }
    }
  };
  if (n == 1) {
    worker();
    return first;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return first;
}

// Fetches the config and layers of an image manifest that the layout lacks.
Error SaveBlobs(Registry& reg, const std::string& repo, const ParsedManifest& m, Layout& layout, int jobs) {
  std::vector<Descriptor> missing;
  std::set<std::string> seen;
  auto want = [&](const Descriptor& d) {
    if (!seen.insert(d.digest).second) return;
    if (!layout.HasBlob(d.digest, d.size)) missing.push_back(d);
  };
  want(m.config);
  for (const auto& l : m.layers) want(l);
  return ForEachParallel<Descriptor>(missing, jobs, [&](const Descriptor& d) {
    return reg.FetchBlob(repo, d, layout.BlobPath(d.digest));
  });
}

Result<Descriptor> SaveManifestTree(Registry& reg, const std::string& repo, const Manifest& m, Layout& layout,
                                    const SaveOptions& opts, int depth) {
  auto parsed = ParseManifest(m.bytes, m.media_type);
  if (!parsed) return Fail(parsed.error());
  if (parsed->is_index) {
    if (depth > kMaxIndexDepth) return Fail(Error::New("indexes nested too deeply"));
    for (const auto& child : parsed->children) {
      auto cm = reg.GetManifest(repo, child.digest);
      if (!cm) return Fail(cm.error());
      auto saved = SaveManifestTree(reg, repo, *cm, layout, opts, depth + 1);
      if (!saved) return Fail(saved.error());
    }
  } else {
    if (auto err = SaveBlobs(reg, repo, *parsed, layout, opts.jobs)) return Fail(err);
  }
  if (auto err = layout.WriteBlob(m.digest, m.bytes)) return Fail(err);
  Descriptor d;
  d.media_type = parsed->media_type;
  d.digest = m.digest;
  d.size = static_cast<int64_t>(m.bytes.size());
  return d;
}

}  // namespace

Result<Descriptor> SaveImage(Registry& reg, const Reference& ref, Layout& layout, const SaveOptions& opts) {
  auto top = reg.GetManifest(ref.repository, ref.Identifier());
  if (!top) return Fail(top.error());
  auto parsed = ParseManifest(top->bytes, top->media_type);
  if (!parsed) return Fail(Error::Wrap(ref.String(), parsed.error()));
  Manifest chosen = std::move(*top);
  std::optional<Platform> platform;
  if (parsed->is_index && opts.platform) {
    auto child = SelectPlatform(*parsed, *opts.platform);
    if (!child) return Fail(Error::Wrap(ref.String(), child.error()));
    auto cm = reg.GetManifest(ref.repository, child->digest);
    if (!cm) return Fail(cm.error());
    chosen = std::move(*cm);
    platform = child->platform;
  }
  auto saved = SaveManifestTree(reg, ref.repository, chosen, layout, opts, 0);
  if (!saved) return Fail(Error::Wrap(ref.String(), saved.error()));
  saved->platform = platform;
  saved->annotations[std::string(kRefNameAnnotation)] = ref.String();
  if (auto err = layout.AddToIndex(*saved)) return Fail(err);
  return *saved;
}

Result<LoadTarget> ParseLoadTarget(std::string_view text) {
  std::string_view t = text;
  // The text shown in a refusal: a password given before the host is masked.
  const std::string shown = logging::MaskAuthorityPassword(std::string(text));
  while (t.ends_with("/")) t.remove_suffix(1);
  if (t.starts_with("https://") || t.starts_with("http://")) {
    return Fail(Error::Format("registry \"{}\": give host[:port][/path] without a scheme", shown));
  }
  LoadTarget out;
  auto slash = t.find('/');
  out.registry = std::string(t.substr(0, slash));
  if (slash != std::string_view::npos) out.prefix = std::string(t.substr(slash + 1));
  if (out.registry.empty()) return Fail(Error::Format("registry \"{}\": no host", shown));
  // The prefix must form a valid repository path together with any name.
  if (!out.prefix.empty()) {
    auto probe = ParseReference(out.registry + "/" + out.prefix + "/x:latest");
    if (!probe) return Fail(Error::Format("registry \"{}\": invalid repository path", shown));
  } else if (out.registry.find('.') == std::string::npos && out.registry.find(':') == std::string::npos &&
             out.registry != "localhost") {
    return Fail(Error::Format("registry \"{}\": not a registry host", shown));
  }
  return out;
}

Result<std::vector<LoadedImage>> LoadLayout(Registry& reg, const LoadTarget& target, const Layout& layout,
                                            int jobs) {
  auto entries = layout.Index();
  if (!entries) return Fail(entries.error());
  std::mutex mu;
  std::map<std::string, std::string> blob_home;        // digest -> a repository that has it
  std::set<std::pair<std::string, std::string>> done;  // (repo, manifest digest) pushed by digest

  std::function<Error(const std::string&, const std::string&, const std::string&, const std::string&, int)> push;
  push = [&](const std::string& repo, const std::string& digest, const std::string& media_type,
             const std::string& ident, int depth) -> Error {
    auto bytes = layout.ReadBlob(digest);
    if (!bytes) return bytes.error();
    auto parsed = ParseManifest(*bytes, media_type);
    if (!parsed) return Error::Wrap(fmt::format("manifest {}", digest), parsed.error());
    if (parsed->is_index) {
      if (depth > kMaxIndexDepth) return Error::New("indexes nested too deeply");
      for (const auto& c : parsed->children) {
        if (done.contains({repo, c.digest})) continue;
        if (auto err = push(repo, c.digest, c.media_type, c.digest, depth + 1)) return err;
      }
    } else {
      std::vector<Descriptor> blobs;
      std::set<std::string> seen;
      for (const auto* d : {&parsed->config}) {
        if (seen.insert(d->digest).second) blobs.push_back(*d);
      }
      for (const auto& l : parsed->layers) {
        if (seen.insert(l.digest).second) blobs.push_back(l);
      }
      // A blob file of another size than its descriptor's would be sent with
      // the descriptor's length and stall the upload: every file is opened and
      // its size checked before anything is sent. The content is checked while
      // it is sent (see BlobReader); a blob the registry has is never read.
      std::vector<std::unique_ptr<BlobReader>> files;
      for (const auto& b : blobs) {
        auto f = layout.OpenBlob(b);
        if (!f) return f.error();
        files.push_back(std::move(*f));
      }
      std::vector<size_t> order(blobs.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::vector<char> in_place(blobs.size(), 0);  // pushed, or there already
      Error err = ForEachParallel<size_t>(order, jobs, [&](const size_t& i) -> Error {
        const Descriptor& b = blobs[i];
        std::string from;
        {
          std::lock_guard lock(mu);
          if (auto it = blob_home.find(b.digest); it != blob_home.end()) from = it->second;
        }
        if (from != repo) {
          BlobReader& f = *files[i];
          auto body = [&f](uint64_t offset, char* buf, size_t n) { return f.ReadAt(offset, buf, n); };
          if (auto e = reg.PushBlob(repo, b.digest, b.size, body, from)) return e;
        }
        std::lock_guard lock(mu);
        blob_home.emplace(b.digest, repo);
        in_place[i] = 1;
        return {};
      });
      if (err) {
        // A blob that does not match its digest is what fails the image,
        // whatever the registry answered: the blobs that did not get there are
        // checked in full before the registry's error is reported.
        for (size_t i = 0; i < blobs.size(); ++i) {
          if (in_place[i]) continue;
          if (Error bad = files[i]->Verify()) return bad;
        }
        return err;
      }
    }
    // A manifest the registry holds already under that name is not sent again.
    auto held = reg.ManifestDigest(repo, ident);
    if (!held || *held != digest) {
      if (auto err = reg.PutManifest(repo, ident, parsed->media_type, *bytes)) return err;
    }
    done.insert({repo, digest});
    return {};
  };

  std::vector<LoadedImage> out;
  for (const auto& e : *entries) {
    auto name = e.annotations.find(std::string(kRefNameAnnotation));
    if (name == e.annotations.end() || name->second.empty()) {
      return Fail(Error::Format("layout {}: image {} has no reference name ({})", layout.Dir(), e.digest,
                                kRefNameAnnotation));
    }
    auto orig = ParseReference(name->second);
    if (!orig) return Fail(Error::Wrap(fmt::format("layout {}", layout.Dir()), orig.error()));
    std::string repo = target.prefix.empty() ? orig->repository : target.prefix + "/" + orig->repository;
    std::string ident = orig->tag.empty() ? e.digest : orig->tag;
    if (auto err = push(repo, e.digest, e.media_type, ident, 0)) {
      return Fail(Error::Wrap(fmt::format("load {}", name->second), err));
    }
    std::string where = target.registry + "/" + repo + (orig->tag.empty() ? "@" + e.digest : ":" + orig->tag);
    out.push_back({where, e.digest});
  }
  return out;
}

}  // namespace nerith::oci
